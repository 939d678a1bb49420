// The notes kept offline for the signed-in account: the list, search as you type, one
// note's text and audio, and the changes still waiting for the service.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import '../screens.css';
import type { ScreenProps } from '../screenProps';
import { t } from '../../i18n';
import { invoke } from '../../native/bridge';
import type { Hit, ReplicaEntry } from '../../native/types';
import { EmptyState } from '../../ui/EmptyState';
import { SignInFirst } from '../SignInFirst';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import { liveSearch } from './liveSearch';
import { NOTE_KIND, visibleNotes } from './noteBody';
import { NoteView } from './NoteView';
import { PendingChanges } from './PendingChanges';

type List =
  | { state: 'loading' }
  | { state: 'signedOut' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; notes: ReplicaEntry[] };
type Results = { query: string; hits: Hit[]; error: string | null };

export default function NotesScreen({ params }: ScreenProps) {
  const [, navigate] = useLocation();
  const selected = params.id ?? null;
  const [list, setList] = useState<List>({ state: 'loading' });
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<Results>({ query: '', hits: [], error: null });
  const search = useMemo(
    () =>
      liveSearch((asked, answer) =>
        setResults(
          'hits' in answer
            ? { query: asked, hits: answer.hits, error: null }
            : { query: asked, hits: [], error: errorMessage(answer.error) },
        ),
      ),
    [],
  );

  async function refresh() {
    try {
      setList({ state: 'ready', notes: visibleNotes(await invoke('cache_list', { kind: NOTE_KIND, parentId: null })) });
    } catch (e) {
      setList(codeOf(e) === 'offline.no_user' ? { state: 'signedOut' } : { state: 'failed', message: errorMessage(e) });
    }
  }

  useEffect(() => void refresh(), []);
  useEffect(() => () => search.stop(), [search]);

  const open = (id: string) => navigate(`/notes/${encodeURIComponent(id)}`);
  const searching = query.trim() !== '';
  const shown: { id: string; title: string; snippet?: string }[] = searching
    ? results.hits.filter((h) => h.kind === NOTE_KIND)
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
                onInput={(e) => {
                  setQuery(e.currentTarget.value);
                  search.ask(e.currentTarget.value);
                }}
              />
            </label>
          )}
          {list.notes.length === 0 && !searching ? (
            <EmptyState title={t('notes.empty.title')}>{t('notes.empty.body')}</EmptyState>
          ) : (
            <div class="library">
              <div class="card">
                {searching && results.error && (
                  <p class="banner banner-error" role="alert">
                    {results.error}
                  </p>
                )}
                {searching && results.query === query && !results.error && shown.length === 0 && (
                  <p class="hint">{t('notes.noResults', { query: query.trim() })}</p>
                )}
                <ul
                  class="recording-list"
                  aria-label={searching ? t('notes.results') : t('notes.title')}
                  aria-busy={searching && results.query !== query}
                >
                  {shown.map((n) => (
                    <li key={n.id}>
                      <button
                        type="button"
                        class={`recording-row${n.id === selected ? ' selected' : ''}`}
                        aria-current={n.id === selected}
                        onClick={() => open(n.id)}
                      >
                        <span class="row-title">{n.title || t('notes.untitled')}</span>
                        {n.snippet && <span class="row-meta">{n.snippet}</span>}
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
              {selected ? <NoteView key={selected} id={selected} /> : <p class="card hint">{t('notes.selectHint')}</p>}
            </div>
          )}
        </>
      )}
    </section>
  );
}
