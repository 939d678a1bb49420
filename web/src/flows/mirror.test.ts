import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import type { OutboxItem, ReplicaEntry, ReplicaItem } from '../native/types';
import type { Folder, RemoteFile } from '../service/api';
import { ServiceError } from '../service/http';
import { context, type OfflineContext } from './context';
import { ReplicaMirror, TRANSCRIPTS_IN_PARALLEL, startMirror, type MirrorDeps } from './mirror';
import { onSessionRefused } from './drain';
import { net } from './net';
import { account } from './signin';

const WRITES = ['cache_upsert', 'cache_set_body', 'cache_delete'];

const folder = (id: string, name: string, parentId: string | null = null): Folder => ({
  id,
  name,
  parentId,
  updatedAt: 1,
});
const file = (id: string, over: Partial<RemoteFile> = {}): RemoteFile => ({
  id,
  title: `Meeting ${id}`,
  folderId: null,
  state: 'done',
  durationMs: 1000,
  createdAt: 0,
  updatedAt: 5,
  ...over,
});
const held = (kind: string, id: string, over: Partial<ReplicaEntry> = {}): ReplicaEntry => ({
  kind,
  id,
  parentId: null,
  title: id,
  payload: null,
  remoteUpdatedAt: 5,
  body: null,
  syncedAt: 1,
  locallyDeleted: false,
  ...over,
});
const edit = (seq: number, payload: unknown, state: OutboxItem['state'] = 'pending'): OutboxItem => ({
  seq,
  kind: 'http',
  targetId: String(seq),
  op: 'http',
  payload,
  state,
  attempts: 0,
  lastError: null,
  createdAt: 0,
  nextAttemptAt: 0,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// The replica as the native side keeps it, for the calls the mirror makes.
function replica(bridge: ScriptedBridge, entries: ReplicaEntry[], outbox: OutboxItem[] = []) {
  const rows = new Map(entries.map((e) => [`${e.kind}:${e.id}`, e]));
  bridge.on('cache_list', ({ kind }) => [...rows.values()].filter((e) => e.kind === kind));
  bridge.on('cache_upsert', ({ items }) => {
    for (const item of items as ReplicaItem[]) {
      const key = `${item.kind}:${item.id}`;
      rows.set(key, { ...held(item.kind, item.id), body: rows.get(key)?.body ?? null, ...item });
    }
    return null;
  });
  bridge.on('cache_set_body', ({ kind, id, body }) => void Object.assign(rows.get(`${kind}:${id}`)!, { body }));
  bridge.on('cache_delete', ({ kind, id }) => void rows.delete(`${kind}:${id}`));
  bridge.on('outbox_list', () => outbox);
  bridge.on('shell_log', () => null);
  bridge.on('net_report_failure', () => null);
  return {
    rows,
    shown: () =>
      Object.fromEntries([...rows].map(([key, e]) => [key, { title: e.title, parentId: e.parentId, body: e.body }])),
  };
}

function service(folders: Folder[], files: RemoteFile[]) {
  return {
    folders: vi.fn(async () => folders),
    files: vi.fn(async () => files),
    transcript: vi.fn(async (id: string) => `text of ${id}`),
  };
}

describe('ReplicaMirror', () => {
  const ctx: OfflineContext = { userId: 'u1', session: 's1' };
  let bridge: ScriptedBridge;
  beforeEach(() => {
    bridge = installBridge();
    context.value = ctx;
  });
  afterEach(() => {
    bridge.remove();
    context.value = null;
    account.value = { status: 'signed-out' };
    net.value = { online: true, known: false };
  });
  const writes = () => bridge.calls.filter((c) => WRITES.includes(c.command));
  const mirrorOf = (svc: ReturnType<typeof service>, over: Partial<MirrorDeps> = {}) =>
    new ReplicaMirror(ctx, { service: svc, online: () => true, session: () => true, ...over });

  // Each new session opens the account anew, which starts another copy; one the service
  // refuses as well asks for no more until a copy succeeds.
  it('asks for a new session when the service refuses ours, once until a copy succeeds', async () => {
    replica(bridge, []);
    const svc = service([folder('f1', 'Projects')], []);
    const unauthorized = new ServiceError('status', 'unauthorized', 401);
    svc.folders.mockRejectedValueOnce(unauthorized).mockRejectedValueOnce(unauthorized);
    const renew = vi.fn(async () => true);
    onSessionRefused(renew);
    const mirror = mirrorOf(svc);
    for (const expected of [1, 1]) {
      await mirror.kick();
      expect(renew).toHaveBeenCalledTimes(expected);
    }
    await mirror.kick();
    expect(writes().map((c) => c.command)).toEqual(['cache_upsert', 'cache_upsert']);
    svc.folders.mockRejectedValueOnce(unauthorized);
    await mirror.kick();
    expect(renew).toHaveBeenCalledTimes(2);
    onSessionRefused(async () => false);
  });

  it('copies folders, notes and new transcripts with the queued edits, and removes what the service no longer lists', async () => {
    const store = replica(
      bridge,
      [
        held('folder', 'gone'),
        held('note', 'gone'),
        held('note', 'kept', { body: 'stored text' }),
        held('note', 'changed', { body: 'first version' }),
      ],
      [
        edit(1, { method: 'PATCH', url: '/api/folders/f2', data: { name: 'Renamed offline' } }),
        edit(2, { method: 'POST', url: '/api/files/move', data: { fileIds: ['queued'], folderId: 'f2' } }),
        edit(3, { method: 'PATCH', url: '/api/files/kept', data: { title: 'refused rename' } }, 'failed'),
      ],
    );
    const fresh = ['a', 'b', 'c', 'd', 'e', 'f'];
    const svc = service(
      [folder('f1', 'Work'), folder('f2', 'Sub', 'f1')],
      [
        file('kept', { folderId: 'f1' }),
        file('changed', { updatedAt: 9 }),
        file('queued', { state: 'processing' }),
        ...fresh.map((id) => file(id)),
      ],
    );
    let inFlight = 0;
    let most = 0;
    svc.transcript.mockImplementation(async (id: string) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      return `text of ${id}`;
    });

    await mirrorOf(svc).kick();

    const note = (id: string, body: string | null, parentId: string | null = null) => ({
      title: `Meeting ${id}`,
      parentId,
      body,
    });
    expect(store.shown()).toEqual({
      'folder:f1': { title: 'Work', parentId: null, body: null },
      'folder:f2': { title: 'Renamed offline', parentId: 'f1', body: null },
      'note:kept': note('kept', 'stored text', 'f1'),
      'note:changed': note('changed', 'text of changed'),
      'note:queued': note('queued', null, 'f2'),
      ...Object.fromEntries(fresh.map((id) => [`note:${id}`, note(id, `text of ${id}`)])),
    });
    expect(store.rows.get('note:changed')).toMatchObject({
      remoteUpdatedAt: 9,
      payload: file('changed', { updatedAt: 9 }),
    });
    expect(svc.transcript.mock.calls.map(([id]) => id).sort()).toEqual(['changed', ...fresh].sort());
    expect(most).toBe(TRANSCRIPTS_IN_PARALLEL);
    expect(svc.files).toHaveBeenCalledWith(null);
    // One batch per kind, each write for this user's replica only.
    expect(bridge.callsOf('cache_upsert').map((a) => (a.items as { kind: string }[]).map((i) => i.kind)[0])).toEqual([
      'folder',
      'note',
    ]);
    expect(writes().every((c) => c.args.owner === 'u1')).toBe(true);
  });

  it.each([
    ['another user', 'lists', { userId: 'u2', session: 's2' }],
    ['another user', 'transcripts', { userId: 'u2', session: 's2' }],
    ['the same user signed in again', 'transcripts', { userId: 'u1', session: 's3' }],
    ['nobody', 'lists', null],
  ] as const)('writes nothing once the context changed to %s while the %s are fetched', async (_, phase, next) => {
    replica(bridge, [held('note', 'gone')]);
    const svc = service([folder('f1', 'Work')], [file('n1'), file('n2')]);
    const gate = deferred<void>();
    const slow = phase === 'lists' ? svc.folders : svc.transcript;
    const answer = slow.getMockImplementation() as (...args: unknown[]) => Promise<unknown>;
    const blocked = vi.fn(async (...args: unknown[]) => {
      await gate.promise;
      return answer(...args);
    });
    Object.assign(svc, { [phase === 'lists' ? 'folders' : 'transcript']: blocked });

    const run = mirrorOf(svc).kick();
    await vi.waitFor(() => expect(blocked).toHaveBeenCalled());
    const before = writes().length;
    context.value = next;
    gate.resolve();
    await run;

    expect(writes().length).toBe(before);
    expect(bridge.callsOf('shell_log')).toEqual([]);
  });

  it.each([
    ['the folders answer 500', 'folders', new ServiceError('status', 'HTTP 500', 500), true],
    ['the files answer is malformed', 'files', new ServiceError('answer', 'files.items[0].id: expected a text'), true],
    ['the session is refused', 'files', new ServiceError('status', 'unauthorized', 401), true],
    ['the network is gone', 'files', new ServiceError('network', 'connection refused'), false],
    ['the service does not answer in time', 'folders', new ServiceError('timeout', 'no answer within 30000 ms'), false],
  ] as const)('leaves the replica untouched when %s', async (_, which, error, logged) => {
    const store = replica(bridge, [held('folder', 'f0'), held('note', 'n0', { body: 'kept text' })]);
    const before = store.shown();
    const svc = service([folder('f1', 'Work')], [file('n1')]);
    Object.assign(svc, { [which]: vi.fn(async () => Promise.reject(error)) });

    await expect(mirrorOf(svc).kick()).resolves.toBeUndefined();

    expect(store.shown()).toEqual(before);
    expect(writes()).toEqual([]);
    expect(bridge.callsOf('shell_log').length > 0).toBe(logged);
    expect(bridge.callsOf('net_report_failure').length > 0).toBe(!logged);
  });

  it('skips a transcript the service refuses and stops fetching once the service is unreachable', async () => {
    const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
    const store = replica(bridge, []);
    const svc = service(
      [],
      ids.map((id) => file(id)),
    );
    svc.transcript.mockImplementation(async (id: string) => {
      if (id === 'a') throw new ServiceError('status', 'HTTP 404', 404);
      if (id === 'e') throw new ServiceError('network', 'connection reset');
      await new Promise((r) => setTimeout(r, 5));
      return `text of ${id}`;
    });

    await mirrorOf(svc).kick();

    // "a" fails at once and its fetcher takes "e", which ends the fetching: the three
    // fetches under way still land, nothing after them starts.
    expect(svc.transcript.mock.calls.map(([id]) => id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(
      [...store.rows.values()]
        .filter((e) => e.body !== null)
        .map((e) => e.id)
        .sort(),
    ).toEqual(['b', 'c', 'd']);
    expect(bridge.callsOf('shell_log')).toEqual([{ level: 'warn', message: 'transcript of a not mirrored: HTTP 404' }]);
    expect(bridge.callsOf('net_report_failure')).toHaveLength(1);
  });

  it('runs once at a time, once more after kicks during a run, and not at all offline or without a session', async () => {
    replica(bridge, []);
    const svc = service([], []);
    const gate = deferred<void>();
    svc.folders.mockImplementationOnce(async () => {
      await gate.promise;
      return [];
    });
    const mirror = mirrorOf(svc);
    const first = mirror.kick();
    await vi.waitFor(() => expect(svc.folders).toHaveBeenCalledTimes(1));
    void mirror.kick();
    void mirror.kick();
    gate.resolve();
    await first;
    await vi.waitFor(() => expect(svc.folders).toHaveBeenCalledTimes(2));

    for (const over of [{ online: () => false }, { session: () => false }]) await mirrorOf(svc, over).kick();
    mirror.stop();
    await mirror.kick();
    expect(svc.folders).toHaveBeenCalledTimes(2);
  });

  it('copies once the service session is open for this user, and again each time the network is back', async () => {
    replica(bridge, []);
    const svc = service([], []);
    account.value = { status: 'signed-in', userId: 'u1', user: null };
    const worker = startMirror(ctx, { service: svc, online: () => net.value.online, session: () => true });
    const settle = () => new Promise((r) => setTimeout(r, 10));
    const runs = async (n: number) => vi.waitFor(() => expect(svc.folders).toHaveBeenCalledTimes(n));

    account.value = { status: 'signed-in', userId: 'u2', user: { id: 'u2', name: 'B', email: null } };
    await Promise.resolve();
    expect(svc.folders).not.toHaveBeenCalled();
    account.value = { status: 'signed-in', userId: 'u1', user: { id: 'u1', name: 'A', email: null } };
    await runs(1);
    net.value = { online: false, known: true };
    net.value = { online: true, known: true };
    await runs(2);
    // Nothing but these two changes starts a copy.
    await settle();
    expect(svc.folders).toHaveBeenCalledTimes(2);

    worker.stop();
    net.value = { online: false, known: true };
    net.value = { online: true, known: true };
    account.value = { ...account.value };
    await settle();
    expect(svc.folders).toHaveBeenCalledTimes(2);
  });
});
