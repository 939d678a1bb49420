// This computer's copies of the service's audio: a note's file, fetched when there is
// none, and the cache's size, limit and clearing. Each of these commands is called from
// here only.
import { invoke } from '../native/bridge';
import { services } from '../service/api';

// The path of the note's audio, fetched from the service first when it is not here
// (`fetching` says so); null when the cache let the fetched file go again at once, as it
// does with one larger than its limit.
export async function localAudio(fileId: string, fetching: () => void): Promise<string | null> {
  const cached = await invoke('audio_cache_lookup', { fileId });
  if (cached) return cached;
  fetching();
  const url = await services.audioUrl(fileId);
  await invoke('audio_cache_fetch', { fileId, url });
  return invoke('audio_cache_lookup', { fileId });
}

export const audioCacheStatus = () => invoke('audio_cache_status', {});

export const setAudioCacheLimit = (limitBytes: number) => invoke('audio_cache_set_limit', { limitBytes });

export const clearAudioCache = () => invoke('audio_cache_clear', {});
