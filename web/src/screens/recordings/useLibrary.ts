// The library as the Recordings screen shows it: the list, read again whenever a
// recording starts, is saved or changes anywhere, and the folders to file into.
import { useEffect, useState } from 'preact/hooks';
import { listFolders, listRecordings, onLibraryChanged } from '../../flows/library';
import type { Recording, ReplicaEntry } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { recording } from '../../state/recording';

export type Load =
  { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; recordings: Recording[] };

export function useLibrary() {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [folders, setFolders] = useState<ReplicaEntry[]>([]);

  async function refresh() {
    try {
      setLoad({ state: 'ready', recordings: await listRecordings() });
    } catch (e) {
      setLoad({ state: 'failed', message: errorMessage(e) });
    }
  }

  // Whichever window, tray item or shortcut started or stopped it.
  const savedId = recording.value.saved?.id ?? null;
  const activeId = recording.value.id;
  useEffect(() => void refresh(), [savedId, activeId]);

  useEffect(() => {
    void listFolders().then(setFolders);
    return onLibraryChanged(() => void refresh());
  }, []);

  const recordings = load.state === 'ready' ? load.recordings : [];
  return { load, recordings, folders, refresh };
}
