// The notes kept offline for the signed-in account, as the Notes screen reads them:
// the list, one note, the search, and the changes the service refused. Each of these
// commands is called from here only.
import { invoke } from '../native/bridge';
import type { Hit, OutboxItem, ReplicaEntry } from '../native/types';
import { NOTE_KIND } from './mirror';

export { NOTE_KIND };

export const SEARCH_LIMIT = 50;

// The newest first; a note removed on this computer and not yet on the service is gone.
export async function listNotes(): Promise<ReplicaEntry[]> {
  const entries = await invoke('cache_list', { kind: NOTE_KIND, parentId: null });
  return entries
    .filter((e) => !e.locallyDeleted)
    .sort((a, b) => (b.remoteUpdatedAt ?? b.syncedAt) - (a.remoteUpdatedAt ?? a.syncedAt));
}

// Null for a note that is not kept or was removed here.
export async function readNote(id: string): Promise<ReplicaEntry | null> {
  const note = await invoke('cache_get', { kind: NOTE_KIND, id });
  return note && !note.locallyDeleted ? note : null;
}

export const searchNotes = (text: string): Promise<Hit[]> =>
  invoke('search_query', { query: text, limit: SEARCH_LIMIT });

// Without an open account there are no refused changes.
export const listRefusedChanges = (): Promise<OutboxItem[]> => invoke('outbox_list_failed', {}).catch(() => []);

export const retryChange = (seq: number) => invoke('outbox_retry_failed', { seq });

export const discardChange = (seq: number) => invoke('outbox_discard', { seq });
