import { afterEach, describe, expect, it } from 'vitest';
import { context, onContextOpen, switchUser } from './context';
import { notices } from '../state/notices';
import { installBridge } from '../testing/scriptedBridge';

describe('switchUser', () => {
  afterEach(() => {
    delete window.__OSTREL__;
    notices.value = [];
  });

  it('opens and closes in the order of the changes and keeps only the last context', async () => {
    let n = 0;
    const bridge = installBridge({
      offline_open_user: ({ userId }) =>
        new Promise((resolve) => setTimeout(() => resolve(`${userId}-s${++n}`), 20 - n * 5)),
      offline_close_user: () => null,
      settings_get: () => null,
    });
    const started: string[] = [];
    const stopped: string[] = [];
    onContextOpen((ctx) => {
      started.push(ctx.session);
      return { stop: () => stopped.push(ctx.session) };
    });

    await Promise.all([switchUser('u1'), switchUser('u2'), switchUser(null), switchUser('u3')]);
    expect(
      bridge.calls.filter((c) => c.command.startsWith('offline_')).map((c) => [c.command, c.args.userId ?? null]),
    ).toEqual([
      ['offline_open_user', 'u1'],
      ['offline_open_user', 'u2'],
      ['offline_close_user', null],
      ['offline_open_user', 'u3'],
    ]);
    // Only the context that is still wanted starts its drain and runner.
    expect(started).toEqual(['u3-s3']);
    expect(context.value).toEqual({ userId: 'u3', session: 'u3-s3' });

    await switchUser(null);
    expect(stopped).toEqual(['u3-s3']);
    expect(context.value).toBeNull();
  });

  it.each([
    ['opens', () => 'u1-s'],
    ['is overtaken', () => Promise.reject({ code: 'offline.overtaken', message: 'overtaken' })],
  ])('tells of a replica set aside by an open that %s, before the next open begins', async (_, answer) => {
    let stored: unknown = null;
    const bridge = installBridge({
      // the native side leaves the notice while it opens the user's replica
      offline_open_user: ({ userId }) => {
        if (userId === 'u1') stored = { file: 'replica.db', movedTo: '/data/users/u1/replica.db.damaged-1', at: 0 };
        return userId === 'u1' ? answer() : 'u2-s';
      },
      settings_get: () => stored,
      settings_set: ({ value }) => {
        stored = value;
        return null;
      },
      shell_log: () => null,
    });
    await Promise.all([switchUser('u1'), switchUser('u2')]);
    expect(notices.value.map((n) => n.text)).toEqual([expect.stringContaining('/data/users/u1/replica.db.damaged-1')]);
    expect(stored).toBeNull();
    expect(bridge.calls.filter((c) => c.command !== 'shell_log').map((c) => c.command)).toEqual([
      'offline_open_user',
      'settings_get',
      'settings_set',
      'offline_open_user',
      'settings_get',
    ]);
  });
});
