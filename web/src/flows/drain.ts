// Replays the outbox of one offline session: one run at a time, oldest due item first,
// until the queue is empty, the network goes or an item must wait.
import { NativeError, invoke } from '../native/bridge';
import type { OutboxItem } from '../native/types';
import { ServiceError } from '../service/http';
import { exchange, type ApiCall } from '../service/client';
import { parseAnswer } from '../service/answer';
import { isOnline, reportNetworkFailure } from './net';
import { log } from './log';
import { SingleRun } from './singleRun';

export const UNKNOWN_OP = '未知操作:';
const MIN_DELAY_MS = 100;
// The longest a drain sleeps with work queued: offline, the network's return wakes it
// at once, and a due item that could not go is looked at again ever more slowly.
export const MAX_WAIT_MS = 30_000;

export interface DrainDeps {
  replay(call: ApiCall): Promise<void>;
  online(): boolean;
  now(): number;
}

const defaults: DrainDeps = {
  replay: async (call) => void parseAnswer(await exchange(call)),
  online: isOnline,
  now: () => Date.now(),
};

export function isRefusedSession(error: unknown): boolean {
  return error instanceof ServiceError && (error.status === 401 || error.status === 403);
}

// Set by the sign-in flow: what to do when the service no longer takes our session.
// True when a new session is open and the refused item may go again.
let sessionRefused: () => Promise<boolean> = async () => false;
export function onSessionRefused(handler: () => Promise<boolean>): void {
  sessionRefused = handler;
}
export function askForNewSession(): Promise<boolean> {
  return sessionRefused();
}

export function isStaleSession(error: unknown): boolean {
  return error instanceof NativeError && error.code === 'offline.stale_session';
}

// The earliest time an item could be replayed: only the first item of each
// (kind, targetId) pair may go, and only pending ones count.
export function nextDueAt(items: OutboxItem[]): number | null {
  const seen = new Set<string>();
  let earliest: number | null = null;
  for (const item of [...items].sort((a, b) => a.seq - b.seq)) {
    const pair = `${item.kind}\u0000${item.targetId}`;
    if (seen.has(pair)) continue;
    seen.add(pair);
    if (item.state === 'pending' && (earliest === null || item.nextAttemptAt < earliest)) earliest = item.nextAttemptAt;
  }
  return earliest;
}

function asCall(payload: unknown): ApiCall | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { method, url, params, data } = payload as Record<string, unknown>;
  if (typeof method !== 'string' || typeof url !== 'string') return null;
  return { method: method as ApiCall['method'], url, params: params as ApiCall['params'], data };
}

export class OutboxDrain {
  private readonly runs = new SingleRun(
    () => this.loop(),
    () => this.stopped,
  );
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  // Runs in a row that found a due item but could not send it.
  private stuck = 0;
  private renewed = false;

  constructor(
    private readonly session: string,
    private readonly userId: string,
    private readonly deps: DrainDeps = defaults,
  ) {}

  // Starts a run, or asks the running one to look once more when it ends.
  kick(): Promise<void> {
    if (!this.runs.busy) clearTimeout(this.timer);
    return this.runs.kick();
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
  }

  private async loop(): Promise<void> {
    this.renewed = false;
    let advanced = false;
    try {
      while (!this.stopped && this.deps.online()) {
        const item = await invoke('outbox_next_due', { session: this.session });
        if (!item || this.stopped) break;
        const outcome = await this.replayOne(item);
        if (outcome === 'stop') break;
        advanced ||= outcome === 'done';
      }
      if (!this.stopped) await this.schedule(advanced);
    } catch (error) {
      if (isStaleSession(error)) {
        this.stop();
        return;
      }
      log('warn', `outbox drain stopped: ${(error as Error).message}`);
    }
  }

  // "done": the item left the queue; "again": try it once more now; "stop": end this run
  // (the item waits for its retry or for a new session).
  private async replayOne(item: OutboxItem): Promise<'done' | 'again' | 'stop'> {
    const { session } = this;
    const call = item.op === 'http' ? asCall(item.payload) : null;
    if (item.op !== 'http') {
      await invoke('outbox_fail', { session, seq: item.seq, error: UNKNOWN_OP + item.op });
      return 'done';
    }
    if (!call) {
      await invoke('outbox_fail', { session, seq: item.seq, error: 'malformed outbox payload' });
      return 'done';
    }
    try {
      await this.deps.replay(call);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      // A refused session refuses every item alike: one new session per run from the
      // stored sign-in, else they all wait for the next sign-in.
      if (isRefusedSession(error)) {
        if (this.renewed) return 'stop';
        this.renewed = true;
        return (await askForNewSession()) ? 'again' : 'stop';
      }
      if (error instanceof ServiceError && error.transient) {
        await invoke('outbox_retry', { session, seq: item.seq, error: text });
        reportNetworkFailure();
        return 'stop';
      }
      await invoke('outbox_fail', { session, seq: item.seq, error: text });
      return 'done';
    }
    await invoke('outbox_complete', { session, seq: item.seq });
    return 'done';
  }

  private async schedule(advanced: boolean): Promise<void> {
    const due = nextDueAt(await invoke('outbox_list', { owner: this.userId }));
    if (this.stopped) return;
    if (due === null) {
      this.stuck = 0;
      return;
    }
    const wait = due * 1000 - this.deps.now();
    let delay: number;
    if (!this.deps.online()) delay = Math.max(MAX_WAIT_MS, wait);
    else if (wait > 0 || advanced) {
      this.stuck = 0;
      delay = Math.max(MIN_DELAY_MS, wait);
    } else delay = Math.min(MAX_WAIT_MS, 1000 * 2 ** this.stuck++);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.kick(), delay);
  }
}
