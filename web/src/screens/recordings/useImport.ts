// Importing one audio or video file the user chooses, with its progress and its cancel.
import { useEffect, useState } from 'preact/hooks';
import { chooseMediaFile } from '../../flows/importFile';
import { cancelMediaWork, importMediaFile, onImportProgress } from '../../flows/media';
import { t } from '../../i18n';
import { isMissingCommand } from '../../native/bridge';
import type { Recording } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import type { Outcome } from '../Outcome';

const IMPORT_ERRORS: Record<string, Parameters<typeof t>[0]> = {
  'media.decode_failed': 'recordings.import.notMedia',
  'media.run': 'recordings.import.notMedia',
  'media.io': 'recordings.import.unreadable',
  'media.invalid_path': 'recordings.import.unreadable',
  'media.cancelled': 'error.mediaCancelled',
};

interface Hooks {
  // The outcome, and the recording it is about when not the one shown.
  setOutcome(outcome: Outcome, about?: string): void;
  imported(recording: Recording): Promise<void>;
}

export function useImport({ setOutcome, imported }: Hooks) {
  const [importing, setImporting] = useState<{ ratio: number | null } | null>(null);
  useEffect(() => onImportProgress((ratio) => setImporting((now) => (now ? { ratio } : now))), []);

  async function start() {
    setOutcome(null);
    let path: string | null;
    try {
      path = await chooseMediaFile(t('recordings.import.filter'));
    } catch (e) {
      const noDialog = codeOf(e) === 'unavailable' || isMissingCommand(e);
      setOutcome({ kind: 'error', text: noDialog ? t('recordings.import.noDialog') : errorMessage(e) });
      return;
    }
    if (!path) return;
    setImporting({ ratio: null });
    try {
      const recording = await importMediaFile(path);
      await imported(recording);
      setOutcome({ kind: 'success', text: t('recordings.import.done', { title: recording.title }) }, recording.id);
    } catch (e) {
      const key = IMPORT_ERRORS[codeOf(e)];
      setOutcome({ kind: 'error', text: key ? t(key) : errorMessage(e) });
    } finally {
      setImporting(null);
    }
  }

  return { importing, start, cancel: () => void cancelMediaWork() };
}
