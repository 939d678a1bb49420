// The library as the user asked to see it: the recordings whose title holds the typed
// text, in the chosen order.
import type { Recording } from '../../native/types';

export const SORTS = ['newest', 'oldest', 'longest', 'shortest'] as const;
export type LibrarySort = (typeof SORTS)[number];

const fold = (text: string) => text.normalize('NFKC').toLocaleLowerCase();

const ORDER: Record<LibrarySort, (a: Recording, b: Recording) => number> = {
  newest: (a, b) => b.startedAt - a.startedAt,
  oldest: (a, b) => a.startedAt - b.startedAt,
  longest: (a, b) => (b.durationMs ?? 0) - (a.durationMs ?? 0) || b.startedAt - a.startedAt,
  shortest: (a, b) => (a.durationMs ?? 0) - (b.durationMs ?? 0) || b.startedAt - a.startedAt,
};

export function arrange(recordings: readonly Recording[], query: string, sort: LibrarySort): Recording[] {
  const wanted = fold(query.trim());
  const found = wanted === '' ? [...recordings] : recordings.filter((r) => fold(r.title).includes(wanted));
  return found.sort(ORDER[sort]);
}
