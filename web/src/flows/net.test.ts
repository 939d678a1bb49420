import { afterEach, describe, expect, it } from 'vitest';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { net, startProbe } from './net';

describe('the reachability probe at start', () => {
  let bridge: ScriptedBridge;
  afterEach(() => {
    bridge.remove();
    net.value = { online: true, known: false };
  });

  it.each([
    [
      'a result published before net_start answers wins over its older answer',
      { online: true, known: true },
      { online: false, known: false },
      true,
    ],
    ['an answer not yet known leaves the service counted reachable', null, { online: false, known: false }, true],
    ['a known answer is taken', null, { online: false, known: true }, false],
  ])('%s', async (_, published, answer, online) => {
    bridge = installBridge({
      net_start: () => {
        if (published) bridge.emit('net://state', published);
        return answer;
      },
    });
    const stop = await startProbe();
    expect(net.value.online).toBe(online);
    stop();
  });
});
