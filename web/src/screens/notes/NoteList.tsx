// The notes, or the search's hits while the field has text, with what the search said.
import { t } from '../../i18n';
import type { Results } from './useNoteSearch';

export interface Listed {
  id: string;
  title: string;
  snippet?: string;
}

interface Props {
  shown: Listed[];
  selected: string | null;
  open(id: string): void;
  search: { query: string; results: Results; searching: boolean };
}

export function NoteList({ shown, selected, open, search }: Props) {
  const { query, results, searching } = search;
  return (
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
  );
}
