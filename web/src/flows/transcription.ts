// Sending finished recordings to the service for transcription: automatically when the
// user chose "auto", otherwise when asked.
import { invoke, listen } from '../native/bridge';
import type { Recording } from '../native/types';
import { t } from '../i18n';
import { showError, showNotice } from '../state/notices';
import { KEYS, readSetting, writeSetting } from './settings';
import { ffmpegStatus } from './media';
import { userWaitsFor } from './userWaits';

export type TranscriptionMode = 'auto' | 'manual';

export function askForFfmpeg(): void {
  showNotice({
    id: 'ffmpeg',
    tone: 'warning',
    text: t('notice.ffmpegRequired'),
    action: { label: t('notice.ffmpegAction'), run: () => history.pushState(null, '', '/settings/media') },
  });
}

let kickUploads: () => void = () => {};
export function setUploadKick(kick: () => void): void {
  kickUploads = kick;
}

// `asked`: the user asked for it now, and waits for it.
export async function requestTranscription(recordingId: string, asked = true): Promise<boolean> {
  try {
    if (!(await ffmpegStatus()).location) {
      askForFfmpeg();
      return false;
    }
    await writeSetting(KEYS.transcriptionPending(recordingId), { requestedAt: Date.now() });
    await invoke('upload_enqueue', { recordingId });
    if (asked) userWaitsFor(recordingId);
    kickUploads();
    return true;
  } catch (error) {
    showError(error, 'upload');
    return false;
  }
}

// After a stop or an import: in "auto" mode, one upload per recording.
export async function afterRecordingReady(recording: Recording): Promise<void> {
  if (recording.status !== 'ready') return;
  if ((await readSetting<TranscriptionMode>(KEYS.transcriptionMode)) !== 'auto') return;
  const tasks = await invoke('upload_list', {}).catch(() => []);
  const active = tasks.some(
    (task) => task.recordingId === recording.id && ['pending', 'uploading', 'processing', 'done'].includes(task.state),
  );
  if (!active) await requestTranscription(recording.id, false);
}

export function startTranscription(): () => void {
  return listen<Recording>('recording://finished', (recording) => void afterRecordingReady(recording));
}
