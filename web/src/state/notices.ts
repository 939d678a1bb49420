// The frame's notices: short messages with at most one action, some of them timed.
import { signal } from '@preact/signals';
import { NativeError } from '../native/bridge';
import { ServiceError } from '../service/http';
import { t, type MessageKey } from '../i18n';

export interface Notice {
  id: string;
  tone: 'info' | 'warning' | 'error';
  title?: string;
  text: string;
  action?: { label: string; run: () => void | Promise<void> };
  timeoutMs?: number;
}

export const notices = signal<Notice[]>([]);
const timers = new Map<string, ReturnType<typeof setTimeout>>();

// A notice with the id of a shown one replaces it.
export function showNotice(notice: Notice): void {
  clearTimeout(timers.get(notice.id));
  notices.value = [...notices.value.filter((n) => n.id !== notice.id), notice];
  if (notice.timeoutMs) timers.set(notice.id, setTimeout(() => dismissNotice(notice.id), notice.timeoutMs));
}

export function dismissNotice(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  notices.value = notices.value.filter((n) => n.id !== id);
}

const CODE_MESSAGES: Record<string, MessageKey> = {
  'audio.no_device': 'error.audioNoDevice',
  'audio.no_data': 'error.audioNoData',
  'recording.busy': 'error.recordingBusy',
  'recording.already_running': 'error.recordingBusy',
  'media.cancelled': 'error.mediaCancelled',
  'media.checksum_mismatch': 'error.mediaChecksum',
  'media.download': 'error.mediaDownload',
  'media.ffmpeg_required': 'error.mediaFfmpegRequired',
  'media.install_busy': 'error.mediaInstallBusy',
  'media.invalid_path': 'error.mediaInvalidPath',
  'media.not_installed': 'error.mediaNotInstalled',
  'media.unsupported_platform': 'error.mediaUnsupportedPlatform',
  'upload.file_missing': 'error.uploadFileMissing',
  'upload.too_large': 'error.uploadTooLarge',
  debug_disabled: 'error.debugDisabled',
  debug_invalid_code: 'error.debugInvalidCode',
  not_authenticated: 'error.notAuthenticated',
  // the sign-in plugin's codes; their native texts stay in the log
  auth_error: 'error.signinRefused',
  no_session: 'error.signinStale',
  redirect_mismatch: 'error.signinStale',
  state_mismatch: 'error.signinStale',
  missing_code: 'error.signinStale',
  token_exchange_failed: 'error.signinRejected',
  invalid_id_token: 'error.signinRejected',
  network: 'error.signinNetwork',
  storage: 'error.signinStorage',
  invalid_url: 'error.signinBrowser',
  open_browser_failed: 'error.signinBrowser',
  not_configured: 'service.notConfigured',
};

const SERVICE_MESSAGES: Record<ServiceError['kind'], MessageKey> = {
  network: 'service.offline',
  timeout: 'service.offline',
  cancelled: 'service.offline',
  not_configured: 'service.notConfigured',
  answer: 'service.badAnswer',
  too_large: 'service.tooLarge',
  status: 'service.server',
};

// The text a user sees for a failure: the code's own message, or the general one.
export function errorMessage(error: unknown): string {
  if (error instanceof NativeError) {
    if (error.code.startsWith('audio.unsupported.')) return t('error.audioUnsupported');
    const key = CODE_MESSAGES[error.code];
    return key ? t(key) : t('error.general', { message: error.message });
  }
  if (error instanceof ServiceError) {
    if (error.status === 401 || error.status === 403) return t('service.unauthorized');
    return t(SERVICE_MESSAGES[error.kind], { status: error.status });
  }
  return t('error.general', { message: error instanceof Error ? error.message : String(error) });
}

export function showError(error: unknown, id = 'error'): void {
  showNotice({ id, tone: 'error', text: errorMessage(error), timeoutMs: 10_000 });
}
