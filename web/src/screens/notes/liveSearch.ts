// Search as you type: every keystroke asks, and only the answer to the latest question
// is shown, whatever order the answers arrive in.
import { latestOnly } from '../../flows/latest';
import { invoke } from '../../native/bridge';
import type { Hit } from '../../native/types';

export const SEARCH_LIMIT = 50;

type Answer = { hits: Hit[] } | { error: unknown };

export interface LiveSearch {
  ask(query: string): void;
}

export function liveSearch(show: (query: string, answer: Answer) => void): LiveSearch {
  const search = latestOnly(async (text: string): Promise<Answer> => {
    if (text === '') return { hits: [] };
    try {
      return { hits: await invoke('search_query', { query: text, limit: SEARCH_LIMIT }) };
    } catch (error) {
      return { error };
    }
  });
  return {
    ask(query) {
      void search(query.trim()).then((answer) => answer.current && show(query, answer.value));
    },
  };
}
