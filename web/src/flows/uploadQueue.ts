// The upload queue as the Uploads screen reads and changes it; the runner in uploads.ts
// does the work.
import { invoke } from '../native/bridge';
import type { UploadTask } from '../native/types';
import { listRecordings } from './library';
import { userWaitsFor } from './userWaits';

export interface QueueView {
  // The most recently changed first.
  tasks: UploadTask[];
  titles: Map<string, string>;
}

export async function readQueue(): Promise<QueueView> {
  const [list, recordings] = await Promise.all([invoke('upload_list', {}), listRecordings()]);
  return {
    tasks: [...list].sort((a, b) => b.updatedAt - a.updatedAt),
    titles: new Map(recordings.map((r) => [r.id, r.title])),
  };
}

// A failed task goes back by compare-and-set, so a retry the runner has already made is
// not made twice; only enqueueing takes a cancelled one back to pending. False when the
// task changed meanwhile.
export async function sendAgain(task: UploadTask, session: string): Promise<boolean> {
  userWaitsFor(task.recordingId);
  if (task.state === 'cancelled') {
    await invoke('upload_enqueue', { recordingId: task.recordingId });
    return true;
  }
  return invoke('upload_requeue', {
    recordingId: task.recordingId,
    session,
    expectedState: task.state,
    attempts: task.attempts,
  });
}
