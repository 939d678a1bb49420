// One note: its text and, when this computer has it, its audio.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { invoke } from '../../native/bridge';
import type { ReplicaEntry } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { assetUrl } from '../format';
import { NOTE_KIND } from './noteBody';

type Load = { state: 'loading' } | { state: 'missing' } | { state: 'failed'; message: string } | { state: 'ready'; note: ReplicaEntry; audio: string | null };

export function NoteView({ id }: { id: string }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    Promise.all([
      invoke('cache_get', { kind: NOTE_KIND, id }),
      // The audio is optional: a lookup that fails leaves the text readable.
      invoke('audio_cache_lookup', { fileId: id }).catch(() => null),
    ]).then(
      ([note, audio]) => current && setLoad(note && !note.locallyDeleted ? { state: 'ready', note, audio } : { state: 'missing' }),
      (e: unknown) => current && setLoad({ state: 'failed', message: errorMessage(e) }),
    );
    return () => {
      current = false;
    };
  }, [id]);

  if (load.state === 'loading') return <p class="card hint">{t('common.loading')}</p>;
  if (load.state === 'missing') return <p class="card hint">{t('notes.missing')}</p>;
  if (load.state === 'failed') return <p class="banner banner-error" role="alert">{load.message}</p>;
  const { note, audio } = load;
  return (
    <article class="card note" aria-label={note.title}>
      <h2>{note.title || t('notes.untitled')}</h2>
      {audio ? (
        <audio class="player" controls preload="metadata" src={assetUrl(audio)} aria-label={t('notes.audio')} />
      ) : (
        <p class="hint">{t('notes.noAudio')}</p>
      )}
      {note.body ? <div class="note-body">{note.body}</div> : <p class="hint">{t('notes.noText')}</p>}
    </article>
  );
}
