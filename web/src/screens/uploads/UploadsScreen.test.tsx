// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { context } from '../../flows/context';
import type { UploadTask } from '../../native/types';
import { installBridge } from '../../testing/scriptedBridge';
import { answer } from '../testing/answers';
import UploadsScreen from './UploadsScreen';

const task = (recordingId: string, state: UploadTask['state'], patch: Partial<UploadTask> = {}): UploadTask => ({
  recordingId,
  state,
  progress: 0,
  remoteFileId: null,
  attempts: 1,
  lastError: null,
  updatedAt: 1000,
  ...patch,
});

function queue(tasks: UploadTask[], overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = installBridge({
    upload_list: () => tasks.map((x) => ({ ...x })),
    recordings_list: answer([
      { id: 'r1', title: 'Standup' },
      { id: 'r2', title: 'Design review' },
      { id: 'r3', title: 'Customer call' },
    ]),
    upload_update: ({ recordingId, patch }) => {
      Object.assign(
        tasks.find((x) => x.recordingId === recordingId)!,
        patch,
      );
      return null;
    },
    // As the native commands: requeue is a compare-and-set that never takes a cancelled
    // task, enqueue takes back a failed or cancelled one.
    upload_requeue: ({ recordingId, expectedState, attempts }) => {
      const found = tasks.find((x) => x.recordingId === recordingId)!;
      if (!['uploading', 'processing', 'failed'].includes(expectedState as string)) return false;
      if (found.state !== expectedState || found.attempts !== attempts) return false;
      Object.assign(found, { state: 'pending', progress: 0, lastError: null });
      return true;
    },
    upload_enqueue: ({ recordingId }) => {
      const found = tasks.find((x) => x.recordingId === recordingId)!;
      if (found.state === 'failed' || found.state === 'cancelled')
        Object.assign(found, { state: 'pending', progress: 0, lastError: null });
      return null;
    },
    ...overrides,
  });
  render(<UploadsScreen />);
  return bridge;
}

const row = (name: string) => screen.findByRole('listitem', { name });

beforeEach(() => {
  context.value = { userId: 'u1', session: 's-42' };
});
afterEach(() => {
  cleanup();
  context.value = null;
});

describe('UploadsScreen', () => {
  it('shows each upload with its progress and follows it while it runs', async () => {
    const tasks = [
      task('r1', 'uploading', { progress: 0.25, updatedAt: 3000 }),
      task('r2', 'done', { updatedAt: 2000 }),
    ];
    queue(tasks);
    const running = await row('Standup');
    expect(within(running).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    expect(within(await row('Design review')).getByText('done')).toBeTruthy();
    tasks[0].progress = 0.8;
    await waitFor(() => expect(within(running).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('80'), {
      timeout: 3000,
    });
  });

  it('cancels a running upload through its task state, with the context session', async () => {
    const tasks = [task('r1', 'uploading', { progress: 0.4 })];
    const bridge = queue(tasks);
    fireEvent.click(within(await row('Standup')).getByRole('button', { name: 'Cancel' }));
    await within(await row('Standup')).findByText('cancelled');
    expect(bridge.callsOf('upload_update')).toEqual([
      { recordingId: 'r1', patch: { state: 'cancelled', progress: 0.4 }, session: 's-42' },
    ]);
  });

  it('says why an upload failed and sends it again', async () => {
    const tasks = [
      task('r1', 'failed', { lastError: 'media.ffmpeg_required', attempts: 3 }),
      task('r3', 'failed', { lastError: 'HTTP 413 from the service' }),
    ];
    const bridge = queue(tasks);
    const failed = await row('Standup');
    expect(failed.textContent).toContain('This needs ffmpeg. Install it in Settings.');
    expect((await row('Customer call')).textContent).toContain('HTTP 413 from the service');
    fireEvent.click(within(failed).getByRole('button', { name: 'Send again' }));
    await within(await row('Standup')).findByText('waiting');
    expect(bridge.callsOf('upload_requeue')).toEqual([
      { recordingId: 'r1', session: 's-42', expectedState: 'failed', attempts: 3 },
    ]);
  });

  it('sends a cancelled upload again', async () => {
    const tasks = [task('r1', 'cancelled', { progress: 0.4 })];
    const bridge = queue(tasks);
    fireEvent.click(within(await row('Standup')).getByRole('button', { name: 'Send again' }));
    await within(await row('Standup')).findByText('waiting');
    expect(bridge.callsOf('upload_enqueue')).toEqual([{ recordingId: 'r1' }]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says so when the task changed before the retry reached it', async () => {
    const tasks = [task('r1', 'failed')];
    queue(tasks, { upload_requeue: answer(false) });
    fireEvent.click(within(await row('Standup')).getByRole('button', { name: 'Send again' }));
    expect((await screen.findByRole('alert')).textContent).toContain('changed in the meantime');
  });

  it.each([
    ['nobody is signed in', null, 'Sign in to upload recordings'],
    ['the queue is empty', { userId: 'u1', session: 's' }, 'Nothing to upload'],
  ])('says what to do when %s', async (_, ctx, heading) => {
    context.value = ctx;
    queue([]);
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
  });
});
