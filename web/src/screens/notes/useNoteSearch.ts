// The search field's text and the answer to its latest question.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { Hit } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { liveSearch } from './liveSearch';

export type Results = { query: string; hits: Hit[]; error: string | null };

export function useNoteSearch() {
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
  useEffect(() => () => search.stop(), [search]);

  function ask(text: string) {
    setQuery(text);
    search.ask(text);
  }
  return { query, ask, results, searching: query.trim() !== '' };
}
