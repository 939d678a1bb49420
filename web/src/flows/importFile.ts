// Asks the desktop for one audio or video file; null when the user cancels.
import { t } from '../i18n';
import { invoke } from '../native/bridge';

export const MEDIA_EXTENSIONS = [
  'wav',
  'mp3',
  'm4a',
  'aac',
  'flac',
  'ogg',
  'oga',
  'opus',
  'webm',
  'mp4',
  'mov',
  'mkv',
  'wma',
  'amr',
];

export async function chooseMediaFile(filterName: string): Promise<string | null> {
  const chosen = await invoke('plugin:dialog|open', {
    options: {
      title: t('recordings.import.chooser'),
      multiple: false,
      directory: false,
      filters: [{ name: filterName, extensions: MEDIA_EXTENSIONS }],
    },
  });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}
