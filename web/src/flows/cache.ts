// The service's answers kept for offline use. GETs are stored as items of kind "http"
// under their URL path and query; offline they are answered from the replica with the
// queued edits applied. Three writes can be made offline and wait in the outbox.
import { invoke } from '../native/bridge';
import type { ReplicaItem } from '../native/types';
import { api, type ApiCall } from '../service/client';
import { ServiceError } from '../service/http';
import { MAX_ANSWER_CHARS } from '../service/answer';
import { context, type OfflineContext } from './context';
import { isOnline, reportNetworkFailure } from './net';
import { log } from './log';

const stored = new Map<string, string>();

export function cacheId(call: Pick<ApiCall, 'url' | 'params'>): string {
  const query = new URLSearchParams();
  for (const [k, v] of Object.entries(call.params ?? {}).sort(([a], [b]) => a.localeCompare(b))) {
    if (v !== null && v !== undefined) query.set(k, String(v));
  }
  const q = query.toString();
  return q ? `${call.url}?${q}` : call.url;
}

async function store(id: string, value: unknown): Promise<void> {
  const text = JSON.stringify(value);
  if (text.length > MAX_ANSWER_CHARS || stored.get(id) === text) return;
  try {
    await invoke('cache_upsert', { items: [{ kind: 'http', id, title: '', payload: value }] });
    stored.set(id, text);
  } catch (error) {
    log('warn', `cache_upsert failed: ${(error as Error).message}`);
  }
}

// The queued writes the three offline edits make, applied to a cached answer.
export function applyEdits(value: unknown, edits: ApiCall[]): unknown {
  const rows = (v: unknown): Record<string, unknown>[] => {
    if (Array.isArray(v)) return v.filter((r) => typeof r === 'object' && r !== null);
    if (typeof v === 'object' && v !== null) {
      const items = (v as { items?: unknown }).items;
      return Array.isArray(items) ? rows(items) : [v as Record<string, unknown>];
    }
    return [];
  };
  const copy = structuredClone(value);
  for (const edit of edits) {
    const data = (edit.data ?? {}) as Record<string, unknown>;
    const file = /^\/api\/files\/([^/]+)$/.exec(edit.url);
    const folder = /^\/api\/folders\/([^/]+)$/.exec(edit.url);
    for (const row of rows(copy)) {
      if (edit.method === 'PATCH' && file && row.id === decodeURIComponent(file[1]) && typeof data.title === 'string')
        row.title = data.title;
      if (
        edit.method === 'PATCH' &&
        folder &&
        row.id === decodeURIComponent(folder[1]) &&
        typeof data.name === 'string'
      )
        row.name = data.name;
      if (edit.url === '/api/files/move' && Array.isArray(data.fileIds) && data.fileIds.includes(row.id))
        row.folderId = data.folderId ?? null;
    }
  }
  return copy;
}

async function fromCache(call: ApiCall): Promise<unknown> {
  const entry = await invoke('cache_get', { kind: 'http', id: cacheId(call) });
  if (!entry) throw new ServiceError('network', 'offline and not cached');
  const ctx = context.value;
  return applyEdits(entry.payload, ctx ? await pendingEdits(ctx.userId) : []);
}

// The user's writes still waiting in the outbox, oldest first.
export async function pendingEdits(owner: string): Promise<ApiCall[]> {
  const queued = await invoke('outbox_list', { owner });
  return queued.filter((i) => i.state === 'pending' && i.op === 'http').map((i) => i.payload as ApiCall);
}

export async function cachedGet(call: Omit<ApiCall, 'method'>): Promise<unknown> {
  const get: ApiCall = { ...call, method: 'GET' };
  if (!isOnline() && context.value) return fromCache(get);
  try {
    const value = await api(get);
    if (context.value) await store(cacheId(get), value);
    return value;
  } catch (error) {
    if (error instanceof ServiceError && (error.kind === 'network' || error.kind === 'timeout') && context.value) {
      reportNetworkFailure();
      return fromCache(get);
    }
    throw error;
  }
}

type Kick = () => void;
let kickDrain: Kick = () => {};
export function setDrainKick(kick: Kick): void {
  kickDrain = kick;
}

// Renaming a file or a folder and moving files: sent at once, or queued when offline.
export async function offlineWrite(call: ApiCall): Promise<'sent' | 'queued'> {
  const queue = async () => {
    const ids = (call.data as { fileIds?: unknown[] } | undefined)?.fileIds;
    const targetId = call.url === '/api/files/move' && Array.isArray(ids) ? `${call.url}:${String(ids[0])}` : call.url;
    await invoke('outbox_push', { kind: 'http', targetId, op: 'http', payload: call });
    kickDrain();
    return 'queued' as const;
  };
  if (!isOnline() && context.value) return queue();
  try {
    await api(call);
    return 'sent';
  } catch (error) {
    if (error instanceof ServiceError && (error.kind === 'network' || error.kind === 'timeout') && context.value) {
      reportNetworkFailure();
      return queue();
    }
    throw error;
  }
}

// Mirrors of what the service said into the replica of one context: lists, bodies and
// deletions. Each writes only while that context is still open, and names its owner so
// the native side refuses it once another user's context has taken its place.
export async function mirrorItems(ctx: OfflineContext, items: ReplicaItem[]): Promise<void> {
  if (context.value === ctx)
    await invoke('cache_upsert', { items, owner: ctx.userId }).catch((e: Error) =>
      log('warn', `cache_upsert failed: ${e.message}`),
    );
}
export async function mirrorBody(ctx: OfflineContext, kind: string, id: string, body: string): Promise<void> {
  if (context.value === ctx)
    await invoke('cache_set_body', { kind, id, body, owner: ctx.userId }).catch((e: Error) =>
      log('warn', `cache_set_body failed: ${e.message}`),
    );
}
export async function mirrorDelete(ctx: OfflineContext, kind: string, id: string): Promise<void> {
  if (context.value === ctx)
    await invoke('cache_delete', { kind, id, owner: ctx.userId }).catch((e: Error) =>
      log('warn', `cache_delete failed: ${e.message}`),
    );
}
