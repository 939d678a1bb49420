// The native media work the screens ask for: importing a file, and the ffmpeg the
// transcode and the import run (where it is, installing it, a path of the user's own).
// Each of these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { MediaProgress } from '../native/types';

export const importMediaFile = (path: string) => invoke('media_import_file', { path });

// Ends whatever ffmpeg work runs (an import, an install); nothing to end is no failure.
export const cancelMediaWork = () => invoke('media_ffmpeg_cancel', {}).catch(() => {});

// The progress of one task the media side runs (an install, an import).
export const onMediaProgress = (handler: (progress: MediaProgress) => void) =>
  listen<MediaProgress>('media://progress', handler);

// The share done of a running import, null while its length is unknown.
export const onImportProgress = (handler: (ratio: number | null) => void) =>
  onMediaProgress((progress) => {
    if (progress.phase === 'import') handler(progress.ratio);
  });

export const ffmpegStatus = () => invoke('media_ffmpeg_status', {});

export const installFfmpeg = () => invoke('media_ffmpeg_install', {});

// Null goes back to the managed copy or the system's.
export const setFfmpegPath = (path: string | null) => invoke('media_ffmpeg_set_path', { path });

export const removeFfmpeg = () => invoke('media_ffmpeg_remove', {});
