import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutboxDrain, nextDueAt, onSessionRefused } from './drain';
import { ServiceError } from '../service/http';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import type { OutboxItem } from '../native/types';
import type { ApiCall } from '../service/client';

const item = (seq: number, over: Partial<OutboxItem> = {}): OutboxItem => ({
  seq,
  kind: 'http',
  targetId: `/api/files/${seq}`,
  op: 'http',
  state: 'pending',
  attempts: 0,
  lastError: null,
  createdAt: 0,
  nextAttemptAt: 0,
  payload: { method: 'PATCH', url: `/api/files/${seq}`, data: { title: 't' } },
  ...over,
});

function queue(bridge: ScriptedBridge, items: OutboxItem[]) {
  const due = [...items];
  bridge.on('outbox_next_due', () => due.shift() ?? null);
  for (const c of ['outbox_complete', 'outbox_retry', 'outbox_fail', 'net_report_failure', 'shell_log'])
    bridge.on(c, () => null);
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
    expect(
      bridge.calls
        .map((c) => [c.command, c.args.seq ?? null, c.args.error ?? null])
        .filter(([c]) => c !== 'outbox_next_due'),
    ).toEqual([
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
    const drain = new OutboxDrain('s1', 'u1', {
      online: () => true,
      now: () => 0,
      replay: () => Promise.reject(error),
    });
    await drain.kick();
    expect(bridge.callsOf('outbox_retry')).toEqual([{ session: 's1', seq: 1, error: error.message }]);
    expect(bridge.callsOf('outbox_next_due')).toHaveLength(1);
  });

  // The queue offers item 1 again after its refusal, as the native outbox would.
  it.each([
    ['no new session: every item stays queued', false, ['401'], 0],
    ['a new session: the item goes again, and the rest after it', true, ['401', 'ok', 'ok'], 2],
    ['refused again with the new session: the run ends without another exchange', true, ['401', '401'], 0],
  ])('a refused session, %s', async (_, renewed, answers, completed) => {
    queue(bridge, [item(1), item(1), item(2)]);
    const renew = vi.fn(async () => renewed);
    onSessionRefused(renew);
    const replay = async () => {
      if (answers.shift() !== 'ok') throw new ServiceError('status', 'unauthorized', 401);
    };
    const drain = new OutboxDrain('s1', 'u1', { online: () => true, now: () => 0, replay });
    await drain.kick();
    drain.stop();
    expect(renew).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf('outbox_complete')).toHaveLength(completed);
    for (const c of ['outbox_fail', 'outbox_retry']) expect(bridge.callsOf(c)).toHaveLength(0);
    onSessionRefused(async () => false);
  });

  // Work that is due but cannot go must not wake the drain more than a few times a
  // minute, and the network's return still drains at once.
  it.each([
    ['offline', false, async () => {}, 3],
    [
      'the session refused and not renewed',
      true,
      () => Promise.reject(new ServiceError('status', 'unauthorized', 401)),
      6,
    ],
  ])('while %s an overdue item is looked at a few times a minute', async (_, online, failing, most) => {
    queue(bridge, []);
    bridge.on('outbox_list', () => [item(1)]);
    let reachable = online;
    let replay: (call: ApiCall) => Promise<void> = failing;
    const drain = new OutboxDrain('s1', 'u1', {
      online: () => reachable,
      now: () => Date.now(),
      replay: (call) => replay(call),
    });
    await drain.kick();
    await vi.advanceTimersByTimeAsync(60_000);
    const runs = bridge.callsOf('outbox_list').length;
    expect(runs).toBeLessThanOrEqual(most);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(bridge.callsOf('outbox_list').length - runs).toBeLessThanOrEqual(4);

    // Back, with a session: the kick the network's return makes sends at once.
    const sent: string[] = [];
    reachable = true;
    replay = async (call) => void sent.push(call.url);
    bridge.on('outbox_next_due', () => (sent.length ? null : item(1)));
    bridge.on('outbox_list', () => []);
    await drain.kick();
    expect(sent).toEqual(['/api/files/1']);
    drain.stop();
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
    [
      'only the first of a pair counts',
      [item(1, { targetId: 'a', nextAttemptAt: 90 }), item(2, { targetId: 'a', nextAttemptAt: 10 })],
      90,
    ],
    [
      'a failed head holds its pair back',
      [item(1, { targetId: 'a', state: 'failed', nextAttemptAt: 5 }), item(2, { targetId: 'a', nextAttemptAt: 10 })],
      null,
    ],
  ])('%s', (_, items, expected) => {
    expect(nextDueAt(items as OutboxItem[])).toBe(expected);
  });
});
