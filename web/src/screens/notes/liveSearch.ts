// Search as you type: the question goes out once typing pauses, cut to a length that
// still finds a note (a pasted page would cost the index seconds and the memory with it),
// and only the answer to the latest question is shown, whatever order the answers arrive in.
import { latestOnly } from '../../flows/latest';
import { searchNotes } from '../../flows/notes';
import type { Hit } from '../../native/types';

export const SEARCH_DEBOUNCE_MS = 150;
export const MAX_QUERY_CHARS = 200;

type Answer = { hits: Hit[] } | { error: unknown };

export interface LiveSearch {
  ask(query: string): void;
  stop(): void;
}

// Cut by code points, so a character outside the basic plane is never split in two.
export function searchText(query: string): string {
  return Array.from(query.trim()).slice(0, MAX_QUERY_CHARS).join('').trim();
}

export function liveSearch(show: (query: string, answer: Answer) => void): LiveSearch {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const search = latestOnly(async (text: string): Promise<Answer> => {
    if (text === '') return { hits: [] };
    try {
      return { hits: await searchNotes(text) };
    } catch (error) {
      return { error };
    }
  });
  const send = (query: string) =>
    void search(searchText(query)).then((answer) => answer.current && show(query, answer.value));
  return {
    ask(query) {
      clearTimeout(timer);
      // Emptying the field shows the whole list again at once.
      if (query.trim() === '') send(query);
      else timer = setTimeout(() => send(query), SEARCH_DEBOUNCE_MS);
    },
    stop() {
      clearTimeout(timer);
    },
  };
}
