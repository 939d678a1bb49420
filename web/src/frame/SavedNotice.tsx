// The saved notice belongs to the application, not to the Record screen: a recording
// stopped from the tray, a shortcut or the widget is announced on whichever screen is
// shown, with where it is kept and a way to show it there.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import { formatDuration } from '../i18n/intl';
import { revealRecording } from '../flows/library';
import { showError, showNotice } from '../state/notices';
import { recording } from '../state/recording';

export const SAVED_NOTICE_MS = 15_000;

export function SavedNotice() {
  const saved = recording.value.saved;
  const announced = useRef<string | null>(null);
  useEffect(() => {
    if (!saved || announced.current === saved.id) return;
    announced.current = saved.id;
    const { id } = saved;
    showNotice({
      id: 'saved',
      tone: 'info',
      title: t('record.saved', { title: saved.title, duration: formatDuration(saved.durationMs ?? 0) }),
      text: t('record.savedWhere', { folder: saved.dir }),
      action: {
        label: t('recordings.reveal'),
        run: () => void revealRecording(id).catch((e: unknown) => showError(e)),
      },
      timeoutMs: SAVED_NOTICE_MS,
    });
  }, [saved]);
  return null;
}
