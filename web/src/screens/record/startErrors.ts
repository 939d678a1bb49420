// What the user reads when a recording does not start, by the native code.
import { t, type MessageKey } from '../../i18n';

const BY_CODE: Record<string, MessageKey> = {
  'audio.no_device': 'error.audioNoDevice',
  'audio.no_data': 'error.audioNoData',
  'recording.busy': 'error.recordingBusy',
  'recording.already_running': 'error.recordingBusy',
};

export function startErrorText(code: string): string {
  if (code.startsWith('audio.unsupported.')) return t('error.audioUnsupported');
  return t(BY_CODE[code] ?? 'record.error.general');
}
