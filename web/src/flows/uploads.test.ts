import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { resumeKey } from './resume';
import { UploadRunner, cancelUpload, type RunnerDeps } from './uploads';
import { onSessionRefused } from './drain';
import { userWaits, userWaitsFor } from './userWaits';
import { ServiceError } from '../service/http';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import type { UploadTask } from '../native/types';
import type { RemoteFile, UploadStart } from '../service/api';

const MiB = 1024 * 1024;
const task = (over: Partial<UploadTask> = {}): UploadTask => ({
  recordingId: 'r1',
  state: 'pending',
  progress: 0,
  remoteFileId: null,
  attempts: 0,
  lastError: null,
  updatedAt: 1,
  ...over,
});
const remote = (state: RemoteFile['state']): RemoteFile => ({
  id: 'f1',
  title: 'Standup',
  folderId: null,
  state,
  durationMs: 1000,
  createdAt: 0,
  updatedAt: 0,
});

interface Harness {
  bridge: ScriptedBridge;
  tasks: UploadTask[];
  puts: { taskId: string; url: string; offset: number; length: number; userWaits?: boolean }[];
  updates: Record<string, unknown>[];
  settings: Map<string, unknown>;
  maxRunning: number;
  deps: RunnerDeps;
}

function harness(
  size: number,
  start: UploadStart,
  putAnswer: (taskId: string, url: string, n: number) => Promise<{ etag: string | null }> | { etag: string | null },
): Harness {
  const tasks = [task()];
  const settings = new Map<string, unknown>();
  const h: Harness = {
    bridge: installBridge(),
    tasks,
    puts: [],
    updates: [],
    settings,
    maxRunning: 0,
    deps: {
      online: () => true,
      session: () => true,
      md5: async () => 'd41d8cd98f00b204e9800998ecf8427e',
      needFfmpeg: vi.fn(),
      service: {
        startUpload: vi.fn(async () => start),
        partUrls: vi.fn(async (_id: string, numbers: number[]) =>
          numbers.map((n) => ({ number: n, url: `https://s3.test/p${n}?sig=${Math.random()}` })),
        ),
        completeUpload: vi.fn(async () => remote('processing')),
        file: vi.fn(async () => remote('done')),
      },
    },
  };
  let running = 0;
  const seen = new Map<string, number>();
  const b = h.bridge;
  b.on('upload_list', () => structuredClone(tasks));
  b.on('upload_claim', () => {
    tasks[0].state = 'uploading';
    return true;
  });
  b.on('upload_requeue', ({ attempts }) => {
    Object.assign(tasks[0], { state: 'pending', attempts });
    return true;
  });
  b.on('upload_update', ({ patch }) => {
    h.updates.push(patch as Record<string, unknown>);
    Object.assign(tasks[0], patch);
    return null;
  });
  b.on('recordings_get', () => ({ id: 'r1' }));
  b.on('media_ffmpeg_status', () => ({ location: { path: '/usr/bin/ffmpeg', source: 'system', version: '6' } }));
  b.on('media_prepare_upload', () => ({
    path: '/data/r1/upload.m4a',
    name: 'upload.m4a',
    mime: 'audio/mp4',
    sizeBytes: size,
    compressed: true,
  }));
  b.on('settings_get', ({ key }) => settings.get(key as string) ?? null);
  b.on('settings_set', ({ key, value }) => {
    settings.set(key as string, value);
    return null;
  });
  b.on('shell_log', () => null);
  b.on('upload_put_cancel', () => null);
  b.on('upload_put', async ({ req }) => {
    const r = req as Harness['puts'][number];
    h.puts.push(r);
    running++;
    h.maxRunning = Math.max(h.maxRunning, running);
    const n = (seen.get(r.taskId) ?? 0) + 1;
    seen.set(r.taskId, n);
    try {
      await new Promise((resolve) => setTimeout(resolve, 100));
      return await putAnswer(r.taskId, r.url, n);
    } finally {
      running--;
    }
  });
  return h;
}

const ctx = { userId: 'u1', session: 's1' };

describe('UploadRunner', () => {
  // The hash module compiles its WebAssembly once, in real time.
  beforeAll(() => resumeKey(null, 'warm-up'));
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete window.__OSTREL__;
  });

  it('sends a single upload and follows the service to done', async () => {
    const h = harness(
      1000,
      { uploadId: 'up1', key: 'k1', partSize: null, partCount: 1, url: 'https://s3.test/one' },
      () => ({ etag: '"e1"' }),
    );
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(5000);
    runner.stop();
    expect(h.puts).toEqual([
      {
        taskId: 'k1:1',
        url: 'https://s3.test/one',
        headers: { 'Content-Type': 'audio/mp4' },
        path: '/data/r1/upload.m4a',
        offset: 0,
        length: 1000,
      },
    ]);
    expect(h.deps.service.completeUpload).toHaveBeenCalledWith('up1', [{ number: 1, etag: '"e1"' }]);
    expect(h.updates.at(-2)).toMatchObject({ state: 'processing', progress: 1, remoteFileId: 'f1' });
    expect(h.updates.at(-1)).toEqual({ state: 'done', progress: 1, remoteFileId: 'f1', lastError: null });
    expect(h.bridge.callsOf('upload_claim')).toEqual([{ recordingId: 'r1', session: 's1' }]);
    // The resume record is dropped once the upload is complete.
    expect([...h.settings.values()].every((v) => v === null)).toBe(true);
    expect([...h.settings.keys()][0]).toMatch(/^upload\.s3\.resume\.[0-9a-f]{32}$/);
  });

  it('says the user waits for an upload they asked for, until it is done', async () => {
    const h = harness(
      1000,
      { uploadId: 'up1', key: 'k1', partSize: null, partCount: 1, url: 'https://s3.test/one' },
      () => ({ etag: '"e1"' }),
    );
    userWaitsFor('r1');
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(5000);
    runner.stop();
    expect(h.puts.map((put) => put.userWaits)).toEqual([true]);
    expect(h.updates.at(-1)).toMatchObject({ state: 'done' });
    expect(userWaits('r1')).toBe(false);
  });

  it('sends parts three at a time and retries a part after 1, 2 and 3 s with fresh URLs', async () => {
    const h = harness(
      8 * 5 * MiB,
      { uploadId: 'up1', key: 'k1', partSize: 5 * MiB, partCount: 8, url: null },
      (taskId, _url, n) => {
        if (taskId === 'k1:2' && n <= 3)
          return n === 2 ? { etag: null } : Promise.reject({ code: 'upload.http', message: 'HTTP 500' });
        return { etag: `"${taskId}"` };
      },
    );
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(20_000);
    runner.stop();
    expect(h.maxRunning).toBe(3);
    const part2 = h.puts.filter((p) => p.taskId === 'k1:2');
    expect(part2).toHaveLength(4);
    expect(new Set(part2.map((p) => p.url)).size).toBe(4);
    expect(part2[1].offset).toBe(5 * MiB);
    const partCalls = (h.deps.service.partUrls as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[1]);
    expect(partCalls).toEqual([[1, 2, 3, 4, 5, 6], [2], [2], [2], [7, 8]]);
    expect((h.deps.service.completeUpload as ReturnType<typeof vi.fn>).mock.calls[0][1]).toHaveLength(8);
    expect(h.tasks[0].state).toBe('done');
  });

  it('fails the upload when a part fails four times, then requeues after 5 s, 15 s and 45 s', async () => {
    const h = harness(2 * 5 * MiB, { uploadId: 'up1', key: 'k1', partSize: 5 * MiB, partCount: 2, url: null }, () => ({
      etag: null,
    }));
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    const requeues = () => h.bridge.callsOf('upload_requeue');
    await vi.advanceTimersByTimeAsync(7_000);
    expect(h.tasks[0]).toMatchObject({ state: 'failed', lastError: 'part 1 was stored without an entity tag' });
    expect(requeues()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(requeues()).toEqual([{ recordingId: 'r1', session: 's1', expectedState: 'failed', attempts: 1 }]);
    await vi.advanceTimersByTimeAsync(7_000 + 15_000);
    expect(requeues().map((r) => r.attempts)).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(7_000 + 45_000);
    expect(requeues().map((r) => r.attempts)).toEqual([1, 2, 3]);
    await vi.advanceTimersByTimeAsync(7_000 + 200_000);
    expect(requeues()).toHaveLength(3);
    expect(h.tasks[0].state).toBe('failed');
    runner.stop();
  });

  it.each([
    ['the recording is gone', (b: ScriptedBridge) => b.on('recordings_get', () => null), 'recording_missing'],
    [
      'ffmpeg is missing',
      (b: ScriptedBridge) => b.on('media_ffmpeg_status', () => ({ location: null })),
      'media.ffmpeg_required',
    ],
    [
      'the file is too large',
      (b: ScriptedBridge) =>
        b.on('media_prepare_upload', () => Promise.reject({ code: 'upload.too_large', message: 'big' })),
      'upload.too_large',
    ],
  ])('stays failed when %s', async (_, breakIt, lastError) => {
    const h = harness(10, { uploadId: 'u', key: 'k', partSize: null, partCount: 1, url: 'https://s3.test/x' }, () => ({
      etag: 'e',
    }));
    breakIt(h.bridge);
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(120_000);
    runner.stop();
    expect(h.updates).toEqual([{ state: 'failed', progress: 0, lastError }]);
    expect(h.bridge.callsOf('upload_requeue')).toHaveLength(0);
    expect(h.puts).toHaveLength(0);
  });

  // The service refuses the session at the start of the upload: one new session is asked
  // for, and without one the task waits, pending, sending nothing more.
  it.each([
    ['a new session is opened: the upload goes on', true, 2, 'done'],
    ['no new session: the task waits', false, 1, 'pending'],
  ])('%s', async (_, renewed, starts, state) => {
    const h = harness(
      1000,
      { uploadId: 'up1', key: 'k1', partSize: null, partCount: 1, url: 'https://s3.test/one' },
      () => ({ etag: '"e1"' }),
    );
    let session = true;
    const renew = vi.fn(async () => (session = renewed));
    onSessionRefused(renew);
    const start = h.deps.service.startUpload as ReturnType<typeof vi.fn>;
    const started = start.getMockImplementation()!;
    start.mockImplementationOnce(() => Promise.reject(new ServiceError('status', 'unauthorized', 401)));
    if (!renewed) start.mockImplementation(() => Promise.reject(new ServiceError('status', 'unauthorized', 401)));
    else start.mockImplementation(started);
    const runner = new UploadRunner(ctx, { ...h.deps, session: () => session });
    void runner.start();
    await vi.advanceTimersByTimeAsync(10_000);
    runner.stop();
    onSessionRefused(async () => false);
    expect(renew).toHaveBeenCalledTimes(1);
    expect(start).toHaveBeenCalledTimes(starts);
    expect(h.tasks[0].state).toBe(state);
  });

  it('starts no part after the upload was cancelled on the screen, and keeps it cancelled', async () => {
    const cancels = new Map<string, () => void>();
    const h = harness(
      8 * 5 * MiB,
      { uploadId: 'up1', key: 'k1', partSize: 5 * MiB, partCount: 8, url: null },
      async (taskId) => {
        if (taskId === 'k1:2')
          return new Promise((_, reject) =>
            cancels.set(taskId, () => reject({ code: 'upload.cancelled', message: 'cancelled' })),
          );
        await new Promise((resolve) => setTimeout(resolve, 800));
        return { etag: `"${taskId}"` };
      },
    );
    let putsAtCancel = -1;
    h.bridge.on('upload_put_cancel', ({ taskId }) => {
      if (putsAtCancel < 0) putsAtCancel = h.puts.length;
      cancels.get(taskId as string)?.();
      return null;
    });
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(1500);
    void cancelUpload(h.tasks[0], 's1');
    await vi.advanceTimersByTimeAsync(20_000);
    runner.stop();
    expect(putsAtCancel).toBeGreaterThan(0);
    expect(h.puts).toHaveLength(putsAtCancel);
    expect(h.deps.service.completeUpload).not.toHaveBeenCalled();
    expect(h.updates.at(-1)).toMatchObject({ state: 'cancelled' });
  });

  it('reports progress at most every 500 ms', async () => {
    const h = harness(
      100 * MiB,
      { uploadId: 'u', key: 'k', partSize: null, partCount: 1, url: 'https://s3.test/x' },
      async () => {
        for (let sent = 1; sent <= 40; sent++) {
          h.bridge.emit('upload://put-progress', { taskId: 'k:1', sent: sent * 2 * MiB });
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return { etag: 'e' };
      },
    );
    const stamps: number[] = [];
    h.bridge.on('upload_update', ({ patch }) => {
      if ((patch as { state: string }).state === 'uploading') stamps.push(Date.now());
      Object.assign(h.tasks[0], patch);
      return null;
    });
    const runner = new UploadRunner(ctx, h.deps);
    void runner.start();
    await vi.advanceTimersByTimeAsync(10_000);
    runner.stop();
    const gaps = stamps.slice(2, -1).map((t, i) => t - stamps[i + 1]);
    expect(stamps.length).toBeGreaterThan(3);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(500);
  });
});
