// The native code of a failure, for the screens that answer some codes in their own words.
import { NativeError } from '../native/bridge';

export function codeOf(error: unknown): string {
  return error instanceof NativeError ? error.code : 'unknown';
}
