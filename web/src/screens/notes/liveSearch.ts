// Search as you type: every keystroke asks, and only the answer to the latest question
// is shown, whatever order the answers arrive in.
import { invoke } from '../../native/bridge';
import type { Hit } from '../../native/types';

export const SEARCH_LIMIT = 50;

export interface LiveSearch {
  ask(query: string): void;
}

export function liveSearch(show: (query: string, answer: { hits: Hit[] } | { error: unknown }) => void): LiveSearch {
  let latest = 0;
  return {
    ask(query) {
      const asked = ++latest;
      const text = query.trim();
      if (text === '') {
        show(query, { hits: [] });
        return;
      }
      invoke('search_query', { query: text, limit: SEARCH_LIMIT }).then(
        (hits) => asked === latest && show(query, { hits }),
        (error: unknown) => asked === latest && show(query, { error }),
      );
    },
  };
}
