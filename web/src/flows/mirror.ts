// Copies the service's folders and notes into the offline replica of one context. The
// service is the replica's only source: what it lists is written, what it no longer
// lists is removed, and a finished note's transcript becomes the note's body.
import { NativeError, invoke } from '../native/bridge';
import type { ReplicaEntry, ReplicaItem } from '../native/types';
import { services, type Folder, type RemoteFile } from '../service/api';
import { hasSession } from '../service/client';
import { isUnreachable } from '../service/http';
import { applyEdits, mirrorBody, mirrorDelete, mirrorItems, pendingEdits } from './cache';
import { effect, untracked } from '@preact/signals';
import { context, type ContextWorker, type OfflineContext } from './context';
import { askForNewSession, isRefusedSession, isStaleSession } from './drain';
import { isOnline, onBackOnline, reportNetworkFailure } from './net';
import { account } from './signin';
import { log } from './log';
import { SingleRun } from './singleRun';

export const FOLDER_KIND = 'folder';
export const NOTE_KIND = 'note';
// Transcripts fetched at the same time.
export const TRANSCRIPTS_IN_PARALLEL = 4;

export interface MirrorDeps {
  service: Pick<typeof services, 'folders' | 'files' | 'transcript'>;
  online(): boolean;
  session(): boolean;
}

const defaults: MirrorDeps = { service: services, online: isOnline, session: hasSession };

// The context was closed or replaced under the run: nothing more is its to write.
function contextGone(error: unknown): boolean {
  return isStaleSession(error) || (error instanceof NativeError && error.code === 'offline.no_user');
}

const folderItem = (f: Folder): ReplicaItem => ({
  kind: FOLDER_KIND,
  id: f.id,
  parentId: f.parentId,
  title: f.name,
  payload: f,
  remoteUpdatedAt: f.updatedAt,
});
const noteItem = (f: RemoteFile): ReplicaItem => ({
  kind: NOTE_KIND,
  id: f.id,
  parentId: f.folderId,
  title: f.title,
  payload: f,
  remoteUpdatedAt: f.updatedAt,
});

// A body is fetched once per version of the file: when the replica has none, or the
// file changed since the body was stored.
function needsBody(file: RemoteFile, held: ReplicaEntry | undefined): boolean {
  return file.state === 'done' && (!held || held.body === null || held.remoteUpdatedAt !== file.updatedAt);
}

export class ReplicaMirror {
  private readonly runs = new SingleRun(
    () => this.run(),
    () => this.stopped,
  );
  private stopped = false;
  // A new session was asked for and no copy has been made with it yet: a second refusal
  // asks for none, so a service that refuses every session is not asked over and over.
  private renewing = false;

  constructor(
    private readonly ctx: OfflineContext,
    private readonly deps: MirrorDeps = defaults,
  ) {}

  // Starts a run, or asks the running one for one more when it ends.
  kick(): Promise<void> {
    return this.runs.kick();
  }

  stop(): void {
    this.stopped = true;
  }

  private live(): boolean {
    return !this.stopped && context.value === this.ctx;
  }

  private async run(): Promise<void> {
    if (!this.live() || !this.deps.online() || !this.deps.session()) return;
    try {
      await this.mirror();
      this.renewing = false;
    } catch (error) {
      // The run ends; the next one starts when the network is back, or when the new
      // session asked for here is open.
      if (isUnreachable(error)) reportNetworkFailure();
      else if (!contextGone(error)) log('warn', `replica mirror stopped: ${(error as Error).message}`);
      if (isRefusedSession(error) && !this.renewing) {
        this.renewing = true;
        void askForNewSession();
      }
    }
  }

  private async mirror(): Promise<void> {
    const { service } = this.deps;
    // Read before the lists: an edit the drain replays meanwhile is then in the lists or
    // still applied here, so the replica never shows the name from before it.
    const edits = await pendingEdits(this.ctx.userId);
    const [folders, files] = await Promise.all([service.folders(), service.files(null)]);
    const listed = {
      [FOLDER_KIND]: (applyEdits(folders, edits) as Folder[]).map(folderItem),
      [NOTE_KIND]: (applyEdits(files, edits) as RemoteFile[]).map(noteItem),
    };
    const held = new Map<string, ReplicaEntry[]>();
    for (const kind of [FOLDER_KIND, NOTE_KIND]) {
      if (!this.live()) return;
      held.set(kind, await invoke('cache_list', { kind, parentId: null }));
    }

    for (const [kind, items] of Object.entries(listed)) {
      if (!this.live()) return;
      await mirrorItems(this.ctx, items);
      const ids = new Set(items.map((i) => i.id));
      for (const entry of held.get(kind) ?? []) {
        if (!this.live()) return;
        if (!ids.has(entry.id)) await mirrorDelete(this.ctx, kind, entry.id);
      }
    }

    const heldNotes = new Map((held.get(NOTE_KIND) ?? []).map((e) => [e.id, e]));
    await this.fetchBodies(files.filter((f) => needsBody(f, heldNotes.get(f.id))));
    if (this.live()) log('info', `replica mirrored: ${folders.length} folders, ${files.length} notes`);
  }

  private async fetchBodies(files: RemoteFile[]): Promise<void> {
    const queue = [...files];
    const fetchSome = async () => {
      for (let file = queue.shift(); file && this.live(); file = queue.shift()) {
        let text: string;
        try {
          text = await this.deps.service.transcript(file.id);
        } catch (error) {
          if (isUnreachable(error)) {
            queue.length = 0;
            throw error;
          }
          log('warn', `transcript of ${file.id} not mirrored: ${(error as Error).message}`);
          continue;
        }
        await mirrorBody(this.ctx, NOTE_KIND, file.id, text);
      }
    };
    // Every fetch ends before the run does, so no body of this run lands after it.
    const outcomes = await Promise.allSettled(
      Array.from({ length: Math.min(TRANSCRIPTS_IN_PARALLEL, queue.length) }, fetchSome),
    );
    const failed = outcomes.find((o) => o.status === 'rejected');
    if (failed) throw failed.reason;
  }
}

// One mirror per open context. The service session opens after the context does, so the
// first copy waits for it; another follows each time the network is back.
export function startMirror(ctx: OfflineContext, deps: MirrorDeps = defaults): ContextWorker {
  const mirror = new ReplicaMirror(ctx, deps);
  const stopWaiting = effect(() => {
    const now = account.value;
    if (now.status === 'signed-in' && now.userId === ctx.userId && now.user) untracked(() => void mirror.kick());
  });
  const stopFollowing = onBackOnline(() => void mirror.kick());
  return {
    stop() {
      stopWaiting();
      stopFollowing();
      mirror.stop();
    },
  };
}
