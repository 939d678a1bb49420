// The native media work the screens ask for: importing a file, and the ffmpeg the
// transcode and the import run. Each of these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { MediaProgress } from '../native/types';

export const importMediaFile = (path: string) => invoke('media_import_file', { path });

// Ends whatever ffmpeg work runs (an import, an install); nothing to end is no failure.
export const cancelMediaWork = () => invoke('media_ffmpeg_cancel', {}).catch(() => {});

// The share done of a running import, null while its length is unknown.
export const onImportProgress = (handler: (ratio: number | null) => void) =>
  listen<MediaProgress>('media://progress', (progress) => {
    if (progress.phase === 'import') handler(progress.ratio);
  });
