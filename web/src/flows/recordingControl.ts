// Starting, pausing, resuming and stopping a recording from a window, and what each does
// to the recording's state. Each of these commands is called from here only.
import { invoke, listen, NativeError } from '../native/bridge';
import type { StartArgs } from '../native/types';
import { applyToRecording } from '../state/recording';
import { KEYS, writeSetting } from './settings';
import { afterRecordingReady } from './transcription';

const BUSY = ['recording.busy', 'recording.already_running'];

export async function startRecording(args: StartArgs): Promise<void> {
  // Remembered for the tray and the shortcuts; a refused write never blocks a recording.
  void writeSetting(KEYS.recordingDefaults, args);
  const id = await invoke('recording_start', { args });
  applyToRecording({ type: 'started', id, now: Date.now() });
}

// A refused start leaves the recording ready to start again, unless the refusal is that
// another recording is already on its way.
export function refuseStart(error: unknown): void {
  if (!(error instanceof NativeError && BUSY.includes(error.code))) applyToRecording({ type: 'startFailed' });
}

// A start that the native side gave up on after it had answered.
export const onStartFailed = (handler: (error: NativeError) => void) =>
  listen<{ code: string; message: string }>('recording://error', (e) => handler(new NativeError(e.code, e.message)));

export const pauseRecording = (id: string) => invoke('recording_pause', { id });

export const resumeRecording = (id: string) => invoke('recording_resume', { id });

export async function stopRecording(id: string): Promise<void> {
  const saved = await invoke('recording_stop', { id });
  if (!saved) return;
  applyToRecording({ type: 'saved', recording: saved });
  // A stop from the tray announces itself with "recording://finished"; this one does not.
  void afterRecordingReady(saved);
}

// What the shell's controller does for the tray and the shortcuts, asked from a window.
export const dispatchToShell = (action: 'start_recording' | 'stop_recording') => invoke('shell_dispatch', { action });
