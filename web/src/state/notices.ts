// The frame's notices: short messages with at most one action, some of them timed.
import { signal } from '@preact/signals';
import { NativeError } from '../native/bridge';
import { ServiceError } from '../service/http';
import { t, type MessageKey } from '../i18n';
import { nativeErrorText, type ErrorDetail } from './errorText';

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
  if (notice.timeoutMs)
    timers.set(
      notice.id,
      setTimeout(() => dismissNotice(notice.id), notice.timeoutMs),
    );
}

export function dismissNotice(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  notices.value = notices.value.filter((n) => n.id !== id);
}

const SERVICE_MESSAGES: Record<ServiceError['kind'], MessageKey> = {
  network: 'service.offline',
  timeout: 'service.offline',
  cancelled: 'service.offline',
  not_configured: 'service.notConfigured',
  answer: 'service.badAnswer',
  too_large: 'service.tooLarge',
  status: 'service.server',
};

// The text a user sees for a failure, in the user's language.
export function errorMessage(error: unknown, detail?: ErrorDetail): string {
  if (error instanceof NativeError) return nativeErrorText(error, detail);
  if (error instanceof ServiceError) {
    if (error.status === 401 || error.status === 403) return t('service.unauthorized');
    return t(SERVICE_MESSAGES[error.kind], { status: error.status });
  }
  // The page's own failures carry its own words.
  return t('error.general', { message: error instanceof Error ? error.message : String(error) });
}

export function showError(error: unknown, id = 'error'): void {
  showNotice({ id, tone: 'error', text: errorMessage(error), timeoutMs: 10_000 });
}
