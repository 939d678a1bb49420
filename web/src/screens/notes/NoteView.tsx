// One note: its text and its audio.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { readNote } from '../../flows/notes';
import type { ReplicaEntry } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { NoteAudio } from './NoteAudio';

type Load =
  | { state: 'loading' }
  | { state: 'missing' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; note: ReplicaEntry };

export function NoteView({ id }: { id: string }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    setLoad({ state: 'loading' });
    readNote(id).then(
      (note) => current && setLoad(note ? { state: 'ready', note } : { state: 'missing' }),
      (e: unknown) => current && setLoad({ state: 'failed', message: errorMessage(e) }),
    );
    return () => {
      current = false;
    };
  }, [id]);

  if (load.state === 'loading') return <p class="card hint">{t('common.loading')}</p>;
  if (load.state === 'missing') return <p class="card hint">{t('notes.missing')}</p>;
  if (load.state === 'failed')
    return (
      <p class="banner banner-error" role="alert">
        {load.message}
      </p>
    );
  const { note } = load;
  return (
    <article class="card note" aria-label={note.title}>
      <h2>{note.title || t('notes.untitled')}</h2>
      <NoteAudio id={note.id} />
      {note.body ? <div class="note-body">{note.body}</div> : <p class="hint">{t('notes.noText')}</p>}
    </article>
  );
}
