import { afterEach, describe, expect, it } from 'vitest';
import { context, onContextOpen, switchUser } from './context';
import { installBridge } from '../testing/scriptedBridge';

describe('switchUser', () => {
  afterEach(() => delete window.__OSTREL__);

  it('opens and closes in the order of the changes and keeps only the last context', async () => {
    let n = 0;
    const bridge = installBridge({
      offline_open_user: ({ userId }) => new Promise((resolve) => setTimeout(() => resolve(`${userId}-s${++n}`), 20 - n * 5)),
      offline_close_user: () => null,
    });
    const started: string[] = [];
    const stopped: string[] = [];
    onContextOpen((ctx) => {
      started.push(ctx.session);
      return { stop: () => stopped.push(ctx.session) };
    });

    await Promise.all([switchUser('u1'), switchUser('u2'), switchUser(null), switchUser('u3')]);
    expect(bridge.calls.map((c) => [c.command, c.args.userId ?? null])).toEqual([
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
});
