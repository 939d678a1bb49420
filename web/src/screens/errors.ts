// The one general line for a failure a screen has no message of its own for.
import { NativeError } from '../native/bridge';
import { t } from '../i18n';

export function codeOf(error: unknown): string {
  return error instanceof NativeError ? error.code : 'unknown';
}

export function generalError(error: unknown): string {
  const detail = error instanceof Error ? error.message : String(error);
  return t('error.general', { message: detail });
}
