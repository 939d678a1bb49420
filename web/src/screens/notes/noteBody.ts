// The note a replica entry stands for: its text is the stored body, its audio the
// service file of the same id.
import type { ReplicaEntry } from '../../native/types';

export const NOTE_KIND = 'note';

export function visibleNotes(entries: ReplicaEntry[]): ReplicaEntry[] {
  return entries
    .filter((e) => !e.locallyDeleted)
    .sort((a, b) => (b.remoteUpdatedAt ?? b.syncedAt) - (a.remoteUpdatedAt ?? a.syncedAt));
}

// What a queued change is, for a person: its method and the path it was sent to.
export function describeChange(payload: unknown, targetId: string): string {
  if (typeof payload === 'object' && payload !== null) {
    const { method, url } = payload as { method?: unknown; url?: unknown };
    if (typeof method === 'string' && typeof url === 'string') return `${method.toUpperCase()} ${url}`;
  }
  return targetId;
}
