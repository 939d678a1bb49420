// The recordings kept on this computer, as the screens read and change them. Each of
// these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { Recording, ReplicaEntry } from '../native/types';
import { FOLDER_KIND } from './mirror';

export const listRecordings = (): Promise<Recording[]> => invoke('recordings_list', {});

export const renameRecording = (id: string, title: string) => invoke('recordings_rename', { id, title });

export const fileRecording = (id: string, folderId: string | null) => invoke('recordings_set_folder', { id, folderId });

export const revealRecording = (id: string) => invoke('recordings_reveal', { id });

export const deleteRecording = (id: string) => invoke('recordings_delete', { id });

export const clearSourceTracks = () => invoke('recordings_clear_tracks', {});

// The first recording a crash left unfinished; none when it cannot be read.
export const firstUnfinished = (): Promise<Recording | null> =>
  invoke('recordings_list_recovering', {}).then(
    (list) => list[0] ?? null,
    () => null,
  );

// Saves what was written of it, or discards it; null when nothing was left to save.
export const recoverRecording = (id: string, save: boolean) => invoke('recordings_recover', { id, save });

// Folders exist only once the account's replica is open; without them a recording
// simply stays unfiled.
export async function listFolders(): Promise<ReplicaEntry[]> {
  try {
    const list = await invoke('cache_list', { kind: FOLDER_KIND, parentId: null });
    return list.filter((folder) => !folder.locallyDeleted);
  } catch {
    return [];
  }
}

// A recording was added, changed or removed, by whichever window or native path.
export const onLibraryChanged = (handler: () => void) => listen('recordings://updated', handler);
