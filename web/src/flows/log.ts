// The application's log lines go to the shell's log. Texts pass through `redact` first:
// URLs keep scheme, host and path only, and bearer tokens are cut, so no callback code,
// access token, pre-signed URL or query reaches the log file.
import { invoke } from '../native/bridge';

type Level = 'error' | 'warn' | 'info' | 'debug';

const URL_IN_TEXT = /\b([a-z][a-z0-9+.-]*:\/\/[^\s?#"'<>]*)[?#][^\s"'<>]*/gi;
const BEARER = /\b(Bearer|token[=:])\s*[A-Za-z0-9._~+/=-]+/gi;

export function redact(text: string): string {
  return text.replace(URL_IN_TEXT, '$1?…').replace(BEARER, '$1 …');
}

export function log(level: Level, message: string): void {
  invoke('shell_log', { level, message: redact(message) }).catch(() => {});
}
