// The signed-in user's offline context: opened and closed in the order the user
// changes, one native call after the other. Each open context runs its own outbox drain
// and upload runner; a newer change stops them.
import { signal } from '@preact/signals';
import { invoke } from '../native/bridge';
import { log } from './log';
import { showSetAside } from './setAside';

export interface OfflineContext {
  userId: string;
  session: string;
}

export interface ContextWorker {
  stop(): void;
}

export const context = signal<OfflineContext | null>(null);

type Starter = (ctx: OfflineContext) => ContextWorker;
const starters: Starter[] = [];
let workers: ContextWorker[] = [];
let chain: Promise<void> = Promise.resolve();
let wanted: string | null | undefined;

// Flows that live as long as a context (drain, upload runner) register here once.
export function onContextOpen(start: Starter): void {
  starters.push(start);
}

async function apply(userId: string | null): Promise<void> {
  for (const worker of workers) worker.stop();
  workers = [];
  context.value = null;
  try {
    if (userId === null) {
      await invoke('offline_close_user', {});
      return;
    }
    // Opening may have found the user's replica damaged and set it aside, even when a
    // later change overtakes it; the next open waits for the notice to be taken.
    const session = await invoke('offline_open_user', { userId }).finally(showSetAside);
    // A later change is already queued: it will close or replace this one.
    if (wanted !== userId) return;
    const opened = { userId, session };
    context.value = opened;
    workers = starters.map((start) => start(opened));
  } catch (error) {
    log('error', `offline context for ${userId ?? 'nobody'} failed: ${(error as Error).message}`);
  }
}

export function switchUser(userId: string | null): Promise<void> {
  wanted = userId;
  chain = chain.then(() => apply(userId));
  return chain;
}
