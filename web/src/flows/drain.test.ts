import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutboxDrain, nextDueAt } from './drain';
import { ServiceError } from '../service/http';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import type { OutboxItem } from '../native/types';

const item = (seq: number, over: Partial<OutboxItem> = {}): OutboxItem => ({
  seq, kind: 'http', targetId: `/api/files/${seq}`, op: 'http', state: 'pending', attempts: 0, lastError: null,
  createdAt: 0, nextAttemptAt: 0, payload: { method: 'PATCH', url: `/api/files/${seq}`, data: { title: 't' } }, ...over,
});

function queue(bridge: ScriptedBridge, items: OutboxItem[]) {
  const due = [...items];
  bridge.on('outbox_next_due', () => due.shift() ?? null);
  for (const c of ['outbox_complete', 'outbox_retry', 'outbox_fail', 'net_report_failure', 'shell_log']) bridge.on(c, () => null);
  bridge.on('outbox_list', () => []);
}

describe('OutboxDrain', () => {
  let bridge: ScriptedBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installBridge();
  });
  afterEach(() => {
    vi.useRealTimers();
    bridge.remove();
  });

  it('completes, fails and retries as each answer says', async () => {
    queue(bridge, [item(1), item(2, { op: 'sync' }), item(3), item(4), item(5)]);
    const outcomes: Record<string, Error | null> = {
      '/api/files/1': null,
      '/api/files/3': new ServiceError('status', 'HTTP 404', 404),
      '/api/files/4': new ServiceError('status', 'HTTP 503', 503),
    };
    const replayed: string[] = [];
    const drain = new OutboxDrain('s1', 'u1', {
      online: () => true,
      now: () => 0,
      replay: async (call) => {
        replayed.push(call.url);
        const error = outcomes[call.url];
        if (error) throw error;
      },
    });
    await drain.kick();
    expect(replayed).toEqual(['/api/files/1', '/api/files/3', '/api/files/4']);
    expect(bridge.calls.map((c) => [c.command, c.args.seq ?? null, c.args.error ?? null]).filter(([c]) => c !== 'outbox_next_due')).toEqual([
      ['outbox_complete', 1, null],
      ['outbox_fail', 2, '未知操作:sync'],
      ['outbox_fail', 3, 'HTTP 404'],
      ['outbox_retry', 4, 'HTTP 503'],
      ['net_report_failure', null, null],
      ['outbox_list', null, null],
    ]);
    expect(bridge.callsOf('outbox_next_due').every((a) => a.session === 's1')).toBe(true);
  });

  it.each([
    ['network', new ServiceError('network', 'connection refused')],
    ['timeout', new ServiceError('timeout', 'no answer')],
    ['cancelled', new ServiceError('cancelled', 'cancelled')],
  ])('a %s failure retries the item and stops the run', async (_, error) => {
    queue(bridge, [item(1), item(2)]);
    const drain = new OutboxDrain('s1', 'u1', { online: () => true, now: () => 0, replay: () => Promise.reject(error) });
    await drain.kick();
    expect(bridge.callsOf('outbox_retry')).toEqual([{ session: 's1', seq: 1, error: error.message }]);
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(1);
  });

  it('leaves every item queued when the service refuses the session', async () => {
    queue(bridge, [item(1), item(2)]);
    const refused = vi.fn();
    const { onSessionRefused } = await import('./drain');
    onSessionRefused(refused);
    const drain = new OutboxDrain('s1', 'u1', {
      online: () => true,
      now: () => 0,
      replay: () => Promise.reject(new ServiceError('status', 'unauthorized', 401)),
    });
    await drain.kick();
    expect(refused).toHaveBeenCalledTimes(1);
    for (const c of ['outbox_fail', 'outbox_retry', 'outbox_complete']) expect(bridge.callsOf(c)).toHaveLength(0);
    onSessionRefused(() => {});
  });

  it('does nothing while offline and stops quietly on a stale session', async () => {
    queue(bridge, [item(1)]);
    const offline = new OutboxDrain('s1', 'u1', { online: () => false, now: () => 0, replay: async () => {} });
    await offline.kick();
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(0);

    bridge.on('outbox_next_due', () => Promise.reject({ code: 'offline.stale_session', message: 'stale' }));
    const stale = new OutboxDrain('s0', 'u1', { online: () => true, now: () => 0, replay: async () => {} });
    await stale.kick();
    await stale.kick();
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(1);
    expect(bridge.callsOf('outbox_fail')).toHaveLength(0);
  });

  it('runs once at a time and schedules the next due item, no sooner than 100 ms', async () => {
    queue(bridge, []);
    bridge.on('outbox_list', () => [item(1, { nextAttemptAt: 50 })]);
    const drain = new OutboxDrain('s1', 'u1', { online: () => true, now: () => 49_950, replay: async () => {} });
    await Promise.all([drain.kick(), drain.kick()]);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(99);
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(3);
    drain.stop();
  });
});

describe('nextDueAt', () => {
  it.each([
    ['empty', [], null],
    ['earliest pending', [item(1, { nextAttemptAt: 30 }), item(2, { nextAttemptAt: 20 })], 20],
    ['only the first of a pair counts', [item(1, { targetId: 'a', nextAttemptAt: 90 }), item(2, { targetId: 'a', nextAttemptAt: 10 })], 90],
    ['a failed head holds its pair back', [item(1, { targetId: 'a', state: 'failed', nextAttemptAt: 5 }), item(2, { targetId: 'a', nextAttemptAt: 10 })], null],
  ])('%s', (_, items, expected) => {
    expect(nextDueAt(items as OutboxItem[])).toBe(expected);
  });
});
