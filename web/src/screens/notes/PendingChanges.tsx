// Changes the service refused: send one again, or drop it after asking.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { discardChange, listRefusedChanges, retryChange } from '../../flows/notes';
import type { OutboxItem } from '../../native/types';
import { Button } from '../../ui/Button';
import { Confirm } from '../Confirm';
import { errorMessage } from '../../state/notices';
import { describeChange } from './noteBody';

export function PendingChanges() {
  const [items, setItems] = useState<OutboxItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [discarding, setDiscarding] = useState<OutboxItem | null>(null);

  async function refresh() {
    setItems(await listRefusedChanges());
  }

  useEffect(() => void refresh(), []);

  async function act(work: Promise<unknown>) {
    setError(null);
    try {
      await work;
    } catch (e) {
      setError(errorMessage(e));
    }
    await refresh();
  }

  if (items.length === 0 && error === null) return null;
  return (
    <section class="card pending" aria-labelledby="pending-title">
      <h2 id="pending-title">{t('notes.pending.title', { count: items.length })}</h2>
      <p class="hint">{t('notes.pending.body')}</p>
      {error && (
        <p class="banner banner-error" role="alert">
          {error}
        </p>
      )}
      <ul class="pending-list">
        {items.map((item) => (
          <li key={item.seq}>
            <span class="pending-what">{describeChange(item.payload, item.targetId)}</span>
            {item.lastError && <span class="detail">{item.lastError}</span>}
            <span class="pending-actions">
              <Button onClick={() => void act(retryChange(item.seq))}>{t('notes.pending.retry')}</Button>
              <Button kind="danger" onClick={() => setDiscarding(item)}>
                {t('notes.pending.discard')}
              </Button>
            </span>
          </li>
        ))}
      </ul>
      {discarding && (
        <Confirm
          title={t('notes.pending.discardTitle')}
          body={t('notes.pending.discardBody', { change: describeChange(discarding.payload, discarding.targetId) })}
          confirm={t('notes.pending.discard')}
          onConfirm={() => {
            const seq = discarding.seq;
            setDiscarding(null);
            void act(discardChange(seq));
          }}
          onCancel={() => setDiscarding(null)}
        />
      )}
    </section>
  );
}
