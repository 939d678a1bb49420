// What the user reads when a recording does not start, by the native code.
import { t, type TextKey } from '../text';

const BY_CODE: Record<string, TextKey> = {
  'audio.no_device': 'record.error.noDevice',
  'audio.no_data': 'record.error.noData',
  'recording.busy': 'record.error.busy',
  'recording.already_running': 'record.error.busy',
};

export function startErrorText(code: string): string {
  if (code.startsWith('audio.unsupported.')) return t('record.error.unsupported');
  return t(BY_CODE[code] ?? 'record.error.general');
}
