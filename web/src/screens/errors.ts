// The one general line for a failure a screen has no message of its own for.
import { NativeError } from './native';
import { t } from './text';

export function codeOf(error: unknown): string {
  return error instanceof NativeError ? error.code : 'unknown';
}

export function generalError(error: unknown): string {
  const detail = error instanceof Error ? error.message : String(error);
  return t('common.error.general', { detail });
}
