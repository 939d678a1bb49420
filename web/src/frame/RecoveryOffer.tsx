// At start: a recording left unfinished by a crash is offered to be saved or discarded.
import { useEffect, useRef, useState } from 'preact/hooks';
import { firstUnfinished, recoverRecording } from '../flows/library';
import type { Recording } from '../native/types';
import { t } from '../i18n';
import { showError, showNotice } from '../state/notices';
import { Button } from '../ui/Button';
import { formatDateTime } from '../i18n/intl';

export function RecoveryOffer() {
  const [recording, setRecording] = useState<Recording | null>(null);
  const [working, setWorking] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void firstUnfinished().then(setRecording);
  }, []);
  useEffect(() => {
    if (recording) dialog.current?.querySelector<HTMLButtonElement>('button')?.focus();
  }, [recording]);

  if (!recording) return null;
  const title = recording.title || formatDateTime(recording.startedAt);
  const decide = async (save: boolean) => {
    setWorking(true);
    try {
      const result = await recoverRecording(recording.id, save);
      if (save)
        showNotice({
          id: 'recovery',
          tone: 'info',
          text: t(result ? 'recovery.saved' : 'recovery.empty', { title }),
          timeoutMs: 8000,
        });
      setRecording(null);
    } catch (error) {
      showError(error, 'recovery');
    } finally {
      setWorking(false);
    }
  };
  return (
    <div class="dialog-backdrop">
      <div
        class="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="recovery-title"
        aria-describedby="recovery-body"
        ref={dialog}
      >
        <h2 id="recovery-title">{t('recovery.title')}</h2>
        <p id="recovery-body">{t('recovery.body', { title })}</p>
        <div class="dialog-actions">
          <Button kind="primary" disabled={working} onClick={() => void decide(true)}>
            {working ? t('recovery.working') : t('recovery.save')}
          </Button>
          <Button kind="danger" disabled={working} onClick={() => void decide(false)}>
            {t('recovery.discard')}
          </Button>
        </div>
      </div>
    </div>
  );
}
