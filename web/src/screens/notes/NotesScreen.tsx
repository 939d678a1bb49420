// The notes kept offline for the signed-in account: the list, search as you type, one
// note's text and audio, and the changes still waiting for the service.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import '../screens.css';
import type { ScreenProps } from '../screenProps';
import { listNotes, NOTE_KIND } from '../../flows/notes';
import { t } from '../../i18n';
import type { ReplicaEntry } from '../../native/types';
import { EmptyState } from '../../ui/EmptyState';
import { SignInFirst } from '../SignInFirst';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import { NoteList, type Listed } from './NoteList';
import { NoteView } from './NoteView';
import { PendingChanges } from './PendingChanges';
import { useNoteSearch } from './useNoteSearch';

type List =
  | { state: 'loading' }
  | { state: 'signedOut' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; notes: ReplicaEntry[] };

export default function NotesScreen({ params }: ScreenProps) {
  const [, navigate] = useLocation();
  const selected = params.id ?? null;
  const [list, setList] = useState<List>({ state: 'loading' });
  const search = useNoteSearch();

  useEffect(() => {
    listNotes().then(
      (notes) => setList({ state: 'ready', notes }),
      (e: unknown) =>
        setList(
          codeOf(e) === 'offline.no_user' ? { state: 'signedOut' } : { state: 'failed', message: errorMessage(e) },
        ),
    );
  }, []);

  const open = (id: string) => navigate(`/notes/${encodeURIComponent(id)}`);
  const { query, searching } = search;
  const shown: Listed[] = searching
    ? search.results.hits.filter((h) => h.kind === NOTE_KIND)
    : list.state === 'ready'
      ? list.notes
      : [];

  return (
    <section class="screen notes-screen" aria-labelledby="notes-title" aria-busy={list.state === 'loading'}>
      <div class="screen-header">
        <h1 id="notes-title">{t('notes.title')}</h1>
      </div>
      {list.state === 'signedOut' && <SignInFirst title="notes.signedOut.title" body="notes.signedOut.body" />}
      {list.state === 'failed' && (
        <p class="banner banner-error" role="alert">
          {list.message}
        </p>
      )}
      {list.state === 'ready' && (
        <>
          <PendingChanges />
          {(list.notes.length > 0 || searching) && (
            <label class="search">
              <span class="visually-hidden">{t('notes.search')}</span>
              <input
                type="search"
                placeholder={t('notes.search')}
                value={query}
                onInput={(e) => search.ask(e.currentTarget.value)}
              />
            </label>
          )}
          {list.notes.length === 0 && !searching ? (
            <EmptyState title={t('notes.empty.title')}>{t('notes.empty.body')}</EmptyState>
          ) : (
            <div class="library">
              <NoteList shown={shown} selected={selected} open={open} search={search} />
              {selected ? <NoteView key={selected} id={selected} /> : <p class="card hint">{t('notes.selectHint')}</p>}
            </div>
          )}
        </>
      )}
    </section>
  );
}
