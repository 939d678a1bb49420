// The upload runner of one offline session: takes pending tasks oldest first, sends the
// recording's upload file to the service (one request, or parts with at most three
// running), follows the service until the file is processed, and retries failed uploads
// after 5, 15 and 45 s.
import { NativeError, invoke, listen } from '../native/bridge';
import type { PreparedUpload, PutProgress, UploadPatch, UploadTask } from '../native/types';
import { ServiceError } from '../service/http';
import { hasSession } from '../service/client';
import { services, type PartUrl, type RemoteFile, type UploadStart } from '../service/api';
import { askForNewSession, isRefusedSession, isStaleSession } from './drain';
import { isOnline } from './net';
import { log } from './log';
import { SingleRun } from './singleRun';
import { fileMd5, resumeKey } from './resume';
import { KEYS, readSetting, writeSetting } from './settings';
import { askForFfmpeg } from './transcription';
import type { OfflineContext } from './context';
import { userStoppedWaiting, userWaits } from './userWaits';

export const MAX_UPLOAD_BYTES = 314_572_800;
export const MAX_ATTEMPTS = 3;
const PART_BATCH = 6;
const PART_CONCURRENCY = 3;
const PART_RETRY_DELAYS_MS = [1000, 2000, 3000];
const PROGRESS_INTERVAL_MS = 500;
const PROCESSING_POLL_MS = 3000;
const PROCESSING_LIMIT_MS = 30 * 60_000;

export interface RunnerDeps {
  online(): boolean;
  // A session of the service's own is open: without one every request is refused.
  session(): boolean;
  md5(path: string): Promise<string>;
  service: Pick<typeof services, 'startUpload' | 'partUrls' | 'completeUpload' | 'file'>;
  needFfmpeg(): void;
}

const defaults: RunnerDeps = {
  online: isOnline,
  session: hasSession,
  md5: fileMd5,
  service: services,
  needFfmpeg: askForFfmpeg,
};

interface Resume {
  upload: UploadStart;
  etags: Record<string, string>;
}

// A failure answered by a native preparation step: the task stays failed.
class Unrecoverable extends Error {}
class Cancelled extends Error {}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function errorText(error: unknown): string {
  if (error instanceof NativeError) return error.code === 'unknown' ? error.message : error.code;
  return error instanceof Error ? error.message : String(error);
}

const runners = new Set<UploadRunner>();

// Cancelling from the uploads screen: the running requests stop before the task is marked,
// so that no progress report of the runner can put it back to uploading afterwards.
export function cancelUpload(task: UploadTask, session: string): Promise<null> {
  userStoppedWaiting(task.recordingId);
  for (const runner of runners) runner.abort(task.recordingId);
  return invoke('upload_update', {
    recordingId: task.recordingId,
    patch: { state: 'cancelled', progress: task.progress },
    session,
  });
}

export class UploadRunner {
  private readonly runs = new SingleRun(
    () => this.loop(),
    () => this.stopped,
  );
  private stopped = false;
  private cancel: AbortController | null = null;
  private current: string | null = null;
  private readonly unlisten: (() => void)[] = [];
  private poll: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly ctx: OfflineContext,
    private readonly deps: RunnerDeps = defaults,
  ) {}

  async start(): Promise<void> {
    runners.add(this);
    this.unlisten.push(listen('recordings://updated', () => void this.requeueFfmpegWaits()));
    try {
      for (const task of await invoke('upload_list', {})) {
        if (task.state === 'uploading' || task.state === 'processing')
          await this.requeue(task, task.state, task.attempts);
      }
    } catch (error) {
      if (isStaleSession(error)) return this.stop();
      log('warn', `upload requeue at start failed: ${errorText(error)}`);
    }
    // While work is waiting the list is read every second, so new and retried tasks start.
    this.poll = setInterval(() => void this.watch(), 1000);
    await this.kick();
  }

  stop(): void {
    runners.delete(this);
    this.stopped = true;
    clearInterval(this.poll);
    this.cancel?.abort();
    for (const stop of this.unlisten.splice(0)) stop();
  }

  kick(): Promise<void> {
    return this.runs.kick();
  }

  abort(recordingId: string): void {
    if (this.current === recordingId) this.cancel?.abort();
  }

  // A task cancelled by anyone else than `cancelUpload` is seen here; its requests stop.
  private async watch(): Promise<void> {
    if (this.stopped) return;
    try {
      const tasks = await invoke('upload_list', {});
      if (this.current && tasks.find((t) => t.recordingId === this.current)?.state === 'cancelled')
        this.cancel?.abort();
      if (!this.runs.busy && tasks.some((t) => t.state === 'pending')) void this.kick();
    } catch {
      // The next tick tries again.
    }
  }

  private requeue(task: UploadTask, expectedState: UploadTask['state'], attempts: number): Promise<boolean> {
    return invoke('upload_requeue', {
      recordingId: task.recordingId,
      session: this.ctx.session,
      expectedState,
      attempts,
    });
  }

  private async requeueFfmpegWaits(): Promise<void> {
    try {
      for (const task of await invoke('upload_list', {})) {
        if (task.state === 'failed' && task.lastError === 'media.ffmpeg_required')
          await this.requeue(task, 'failed', task.attempts);
      }
      void this.kick();
    } catch (error) {
      if (isStaleSession(error)) this.stop();
    }
  }

  private update(recordingId: string, patch: UploadPatch): Promise<null> {
    return invoke('upload_update', { recordingId, patch, session: this.ctx.session });
  }

  private async loop(): Promise<void> {
    // One new session per run when the service refuses ours.
    let renewed = false;
    try {
      while (!this.stopped && this.deps.online() && this.deps.session()) {
        const pending = (await invoke('upload_list', {}))
          .filter((t) => t.state === 'pending')
          .sort((a, b) => a.updatedAt - b.updatedAt);
        const task = pending[0];
        if (!task) return;
        if (!(await invoke('upload_claim', { recordingId: task.recordingId, session: this.ctx.session }))) {
          // Someone else has it; the list no longer shows it as pending next time.
          continue;
        }
        const outcome = await this.runTask(task);
        if (outcome === 'refused' && !renewed) {
          renewed = true;
          if (await askForNewSession()) continue;
        }
        if (outcome !== 'next') return;
      }
    } catch (error) {
      if (isStaleSession(error)) this.stop();
      else log('warn', `upload runner stopped: ${errorText(error)}`);
    }
  }

  // "stop": the loop ends (offline); "refused": the task waits for a session.
  private async runTask(task: UploadTask): Promise<'next' | 'stop' | 'refused'> {
    const { recordingId } = task;
    let progress = 0;
    try {
      const prepared = await this.prepare(recordingId);
      this.cancel = new AbortController();
      this.current = recordingId;
      const file = await this.send(task, prepared, this.cancel.signal, (p) => (progress = p));
      await this.follow(recordingId, file);
      userStoppedWaiting(recordingId);
      return 'next';
    } catch (error) {
      if (isStaleSession(error)) throw error;
      if (error instanceof Unrecoverable) {
        await this.update(recordingId, { state: 'failed', progress: 0, lastError: error.message });
        return 'next';
      }
      if (error instanceof Cancelled) {
        await this.update(recordingId, { state: 'cancelled', progress });
        return 'next';
      }
      const refused = isRefusedSession(error);
      if (
        refused ||
        (error instanceof ServiceError && (error.kind === 'network' || error.kind === 'timeout') && !this.deps.online())
      ) {
        await this.update(recordingId, { state: 'pending', progress: 0, lastError: null });
        return refused ? 'refused' : 'stop';
      }
      const text = errorText(error);
      await this.update(recordingId, { state: 'failed', progress, lastError: text });
      log('warn', `upload of ${recordingId} failed: ${text}`);
      void this.retryLater(task);
      return 'next';
    } finally {
      this.cancel = null;
      this.current = null;
    }
  }

  private async retryLater(task: UploadTask): Promise<void> {
    const a = task.attempts;
    if (a + 1 > MAX_ATTEMPTS) return;
    await sleep(5000 * 3 ** a);
    if (this.stopped) return;
    try {
      if (await this.requeue(task, 'failed', a + 1)) await this.kick();
    } catch (error) {
      if (isStaleSession(error)) this.stop();
    }
  }

  private async prepare(recordingId: string): Promise<PreparedUpload> {
    const recording = await invoke('recordings_get', { id: recordingId }).catch((e: unknown) => {
      throw new Unrecoverable(errorText(e));
    });
    if (!recording) throw new Unrecoverable('recording_missing');
    const ffmpeg = await invoke('media_ffmpeg_status', {}).catch((e: unknown) => {
      throw new Unrecoverable(errorText(e));
    });
    if (!ffmpeg.location) {
      this.deps.needFfmpeg();
      throw new Unrecoverable('media.ffmpeg_required');
    }
    return invoke('media_prepare_upload', { recordingId, maxBytes: MAX_UPLOAD_BYTES }).catch((e: unknown) => {
      throw new Unrecoverable(errorText(e));
    });
  }

  private async send(
    task: UploadTask,
    file: PreparedUpload,
    signal: AbortSignal,
    setProgress: (p: number) => void,
  ): Promise<RemoteFile> {
    const { recordingId } = task;
    const md5 = await this.deps.md5(file.path);
    const key = await resumeKey(this.ctx.userId, md5);
    const saved = await readSetting<Resume>(key);
    const resume: Resume =
      saved && saved.upload && saved.etags
        ? saved
        : {
            upload: await this.deps.service.startUpload({
              name: file.name,
              mime: file.mime,
              sizeBytes: file.sizeBytes,
              md5,
              title: file.name,
              folderId: null,
            }),
            etags: {},
          };
    if (!saved) await writeSetting(key, resume);

    const sent = new Map<string, number>();
    let lastReport = 0;
    // A report held back by the interval goes out at its end, so the list never keeps an
    // old share while a slow part is under way.
    let trailing: ReturnType<typeof setTimeout> | undefined;
    const report = (force = false) => {
      // Parts that were running when a cancel came may still end; the task stays cancelled.
      if (signal.aborted) return;
      const total = [...sent.values()].reduce((a, b) => a + b, 0);
      const ratio = file.sizeBytes > 0 ? Math.min(1, total / file.sizeBytes) : 1;
      setProgress(ratio);
      const now = Date.now();
      if (!force && now - lastReport < PROGRESS_INTERVAL_MS) {
        trailing ??= setTimeout(
          () => {
            trailing = undefined;
            report(true);
          },
          lastReport + PROGRESS_INTERVAL_MS - now,
        );
        return;
      }
      clearTimeout(trailing);
      trailing = undefined;
      lastReport = now;
      void this.update(recordingId, { state: 'uploading', progress: ratio }).catch(() => {});
    };
    const stopProgress = listen<PutProgress>('upload://put-progress', ({ taskId, sent: bytes }) => {
      if (!taskId.startsWith(`${resume.upload.key}:`)) return;
      sent.set(taskId, bytes);
      report();
    });
    const running = new Set<string>();
    const onAbort = () => running.forEach((taskId) => invoke('upload_put_cancel', { taskId }).catch(() => {}));
    signal.addEventListener('abort', onAbort);
    try {
      await this.update(recordingId, { state: 'uploading', progress: 0 });
      const { upload } = resume;
      const partSize = upload.partSize ?? file.sizeBytes;
      const put = async (number: number, url: string) => {
        const taskId = `${upload.key}:${number}`;
        const offset = (number - 1) * partSize;
        running.add(taskId);
        try {
          const length = Math.min(partSize, file.sizeBytes - offset);
          const answer = await invoke('upload_put', {
            req: {
              taskId,
              url,
              headers: { 'Content-Type': file.mime },
              path: file.path,
              offset,
              length,
              ...(userWaits(recordingId) && { userWaits: true }),
            },
          });
          if (!answer.etag) throw new ServiceError('answer', `part ${number} was stored without an entity tag`);
          // A small part can end before any progress event said so.
          sent.set(taskId, length);
          report();
          return answer.etag;
        } finally {
          running.delete(taskId);
        }
      };
      if (upload.partCount <= 1 && upload.url) {
        resume.etags['1'] = await put(1, upload.url);
      } else {
        await this.sendParts(upload, resume, key, put, signal);
      }
      for (let n = 1; n <= upload.partCount; n++)
        sent.set(`${upload.key}:${n}`, Math.min(partSize, file.sizeBytes - (n - 1) * partSize));
      report(true);
      const parts = Object.entries(resume.etags)
        .map(([number, etag]) => ({ number: Number(number), etag }))
        .sort((a, b) => a.number - b.number);
      const done = await this.deps.service.completeUpload(upload.uploadId, parts);
      await writeSetting(key, null);
      return done;
    } catch (error) {
      if (signal.aborted) throw new Cancelled('cancelled');
      throw error;
    } finally {
      clearTimeout(trailing);
      signal.removeEventListener('abort', onAbort);
      stopProgress();
    }
  }

  private async sendParts(
    upload: UploadStart,
    resume: Resume,
    key: string,
    put: (number: number, url: string) => Promise<string>,
    signal: AbortSignal,
  ): Promise<void> {
    const missing = Array.from({ length: upload.partCount }, (_, i) => i + 1).filter((n) => !resume.etags[String(n)]);
    for (let i = 0; i < missing.length; i += PART_BATCH) {
      const batch = missing.slice(i, i + PART_BATCH);
      const urls = new Map(
        (await this.deps.service.partUrls(upload.uploadId, batch)).map((p: PartUrl) => [p.number, p.url]),
      );
      const queue = [...batch];
      const worker = async () => {
        for (let number = queue.shift(); number !== undefined; number = queue.shift()) {
          resume.etags[String(number)] = await this.sendPart(upload, number, urls.get(number), put, signal);
          await writeSetting(key, resume);
        }
      };
      await Promise.all(Array.from({ length: PART_CONCURRENCY }, worker));
    }
  }

  // One part: the first try and up to three more after 1, 2 and 3 s, each with a fresh URL.
  // A cancel stops only the parts running when it comes, so none starts after it.
  private async sendPart(
    upload: UploadStart,
    number: number,
    first: string | undefined,
    put: (n: number, url: string) => Promise<string>,
    signal: AbortSignal,
  ): Promise<string> {
    let url = first;
    for (let attempt = 0; ; attempt++) {
      if (signal.aborted) throw new Cancelled('cancelled');
      try {
        if (!url) throw new ServiceError('answer', `no URL for part ${number}`);
        return await put(number, url);
      } catch (error) {
        if (signal.aborted || attempt >= PART_RETRY_DELAYS_MS.length) throw error;
        await sleep(PART_RETRY_DELAYS_MS[attempt]);
        url = (await this.deps.service.partUrls(upload.uploadId, [number])).find((p) => p.number === number)?.url;
      }
    }
  }

  private async follow(recordingId: string, file: RemoteFile): Promise<void> {
    const started = Date.now();
    for (let current = file; ;) {
      if (current.state === 'done') {
        await this.update(recordingId, { state: 'done', progress: 1, remoteFileId: current.id, lastError: null });
        await writeSetting(KEYS.transcriptionPending(recordingId), null);
        return;
      }
      if (current.state === 'failed') throw new Error('the service could not process the file');
      await this.update(recordingId, { state: 'processing', progress: 1, remoteFileId: current.id });
      if (Date.now() - started > PROCESSING_LIMIT_MS || this.stopped) return;
      await sleep(PROCESSING_POLL_MS);
      current = await this.deps.service.file(current.id);
    }
  }
}
