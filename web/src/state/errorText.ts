// What a user reads for a native failure. Every code a command can answer has a text in
// each language, with the detail that helps where the failure carries it (the folder of a
// full disk, the device the page chose); the native message, in the native side's own
// language, goes to the log only.
import { NativeError } from '../native/bridge';
import { log } from '../flows/log';
import { t, type MessageKey } from '../i18n';

export interface ErrorDetail {
  // The name of the device the failed action used, when the page knows it.
  device?: string;
}

export const CODE_TEXTS: Record<string, MessageKey> = {
  io: 'error.io',
  join: 'error.task',
  unknown: 'error.unexpected',
  unsupported: 'error.unsupported',
  // the desktop components' codes
  unavailable: 'error.unsupported',
  no_pointer: 'error.unsupported',
  tray: 'error.unsupported',
  menu: 'error.unsupported',
  window_label: 'error.unexpected',
  'store.db': 'error.store',
  'store.json': 'error.store',
  'store.migration': 'error.store',
  'store.not_found': 'error.notFound',
  'audio.no_device': 'error.audioNoDevice',
  'audio.no_data': 'error.audioNoData',
  'audio.device': 'error.audioDevice',
  'audio.io': 'error.audioWrite',
  'audio.invalid_state': 'error.audioState',
  'audio.disk_full': 'error.diskFullHere',
  'audio.server_unavailable': 'error.soundServer',
  'settings.bad_key': 'error.setting',
  'settings.too_large': 'error.setting',
  'recording.busy': 'error.recordingBusy',
  'recording.already_running': 'error.recordingBusy',
  'recording.not_found': 'error.noRecording',
  'recording.in_progress': 'error.recordingInProgress',
  'recording.bad_title': 'error.badTitle',
  'recording.bad_path': 'error.badPath',
  'recording.not_recovering': 'error.nothingToRecover',
  'recording.nothing_to_recover': 'error.nothingToRecover',
  'recording.join': 'error.task',
  'permission.join': 'error.task',
  'app.no_data_dir': 'error.noDataDir',
  'app.no_log_dir': 'error.noDataDir',
  'app.restart': 'error.restart',
  'media.cancelled': 'error.mediaCancelled',
  'media.checksum_mismatch': 'error.mediaChecksum',
  'media.download': 'error.mediaDownload',
  'media.ffmpeg_required': 'error.mediaFfmpegRequired',
  'media.install_busy': 'error.mediaInstallBusy',
  'media.invalid_path': 'error.mediaInvalidPath',
  'media.not_installed': 'error.mediaNotInstalled',
  'media.unsupported_platform': 'error.mediaUnsupportedPlatform',
  'media.install': 'error.ffmpegInstall',
  'media.decode_failed': 'error.unreadableFile',
  'media.run': 'error.unreadableFile',
  'media.io': 'error.io',
  'import.not_a_file': 'error.unreadableFile',
  'import.relative_path': 'error.relativePath',
  'offline.no_user': 'error.notAuthenticated',
  'offline.bad_user_id': 'error.account',
  'offline.stale_session': 'error.staleSession',
  'search.index': 'error.store',
  'search.io': 'error.io',
  'upload.file_missing': 'error.uploadFileMissing',
  'upload.too_large': 'error.uploadTooLarge',
  'upload.bad_path': 'error.uploadPrepare',
  'upload.bad_range': 'error.uploadPrepare',
  'upload.bad_url': 'error.uploadPrepare',
  'upload.bad_header': 'error.uploadPrepare',
  'upload.length_mismatch': 'error.uploadPrepare',
  'upload.not_ready': 'error.uploadPrepare',
  'upload.forbidden': 'error.uploadRefused',
  'upload.http': 'error.uploadRefused',
  'upload.network': 'error.uploadNetwork',
  'upload.cancelled': 'error.mediaCancelled',
  'net.bad_url': 'error.serviceAddress',
  'audio_cache.bad_id': 'error.audioDownload',
  'audio_cache.bad_url': 'error.audioDownload',
  'audio_cache.download_failed': 'error.audioDownload',
  'audio_cache.limit_too_small': 'error.setting',
  'audio_cache.cancelled': 'error.mediaCancelled',
  'shell.open_failed': 'error.openFailed',
  'shell.reveal_failed': 'error.openFailed',
  'shell.bad_action': 'error.unexpected',
  'updater.check': 'error.updateCheck',
  'updater.config': 'error.updateNotConfigured',
  'updater.not_configured': 'error.updateNotConfigured',
  'updater.install': 'error.updateInstall',
  'updater.nothing_pending': 'error.updateNothing',
  'updater.recording_in_progress': 'error.updateRecording',
  'user_agent.configure': 'error.unexpected',
  'user_agent.invalid': 'error.unexpected',
  'transcribe.cancelled': 'error.mediaCancelled',
  'transcribe.connection': 'error.transcriber',
  'transcribe.invalid_state': 'error.transcriber',
  'transcribe.not_implemented': 'error.transcriber',
  'transcribe.io': 'error.io',
  debug_window: 'error.debugWindow',
  debug_disabled: 'error.debugDisabled',
  debug_invalid_code: 'error.debugInvalidCode',
  // the sign-in plugin's codes
  not_authenticated: 'error.notAuthenticated',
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

// The texts SQLite and the C library give a full disk; they stay the same whatever
// language the native side writes its own part of the message in.
const DISK_FULL = /database or disk is full|No space left on device/i;
// A folder runs to the end of the message or to the native words after it.
const FOLDER = /(?:^|[\s:：“"(（])(\/(?:[^\s"”)）]|\s(?![\u3000-\u9fff\uff00-\uffef]))*)/;

function folderIn(message: string): string | null {
  const match = FOLDER.exec(message);
  const folder = match?.[1].replace(/[\s.,;。，；]+$/, '');
  return folder ? folder : null;
}

function keyFor(error: NativeError): MessageKey {
  if (error.code.startsWith('audio.unsupported.')) return 'error.audioUnsupported';
  if (DISK_FULL.test(error.message) && ['io', 'audio.io', 'store.db', 'media.io'].includes(error.code))
    return 'error.diskFullHere';
  return Object.hasOwn(CODE_TEXTS, error.code) ? CODE_TEXTS[error.code] : 'error.unexpected';
}

const logged = new Set<string>();

// A failure is often shown again on every render; its native text is logged once.
function logOnce(error: NativeError): void {
  const line = `${error.code}: ${error.message}`;
  if (logged.has(line)) return;
  if (logged.size >= 500) logged.clear();
  logged.add(line);
  log('warn', line);
}

export function nativeErrorText(error: NativeError, detail: ErrorDetail = {}): string {
  logOnce(error);
  const key = keyFor(error);
  if (key === 'error.diskFullHere') {
    const folder = folderIn(error.message);
    return folder ? t('error.diskFull', { folder }) : t(key);
  }
  if (key === 'error.audioDevice' && detail.device) return t('error.audioDeviceNamed', { device: detail.device });
  return t(key);
}
