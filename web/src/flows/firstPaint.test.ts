// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from 'vitest';
import { installBridge } from '../testing/scriptedBridge';
import { reportFirstPaint } from './firstPaint';

afterEach(() => {
  delete window.__OSTREL__;
});

it('logs the first painted frame once, with its wall-clock time, and then resolves', async () => {
  const bridge = installBridge({ shell_log: () => null });
  const before = Date.now();
  let resolved = false;
  const painted = reportFirstPaint().then(() => (resolved = true));
  // Only after a frame: never while the route is still rendering.
  expect(bridge.callsOf('shell_log')).toEqual([]);
  expect(resolved).toBe(false);
  await vi.waitFor(() => expect(bridge.callsOf('shell_log')).toHaveLength(1));
  await painted;
  const [logged] = bridge.callsOf('shell_log');
  expect(logged.level).toBe('info');
  const found = /^first paint at (\d+) \((\d+) ms after navigation\)$/.exec(String(logged.message));
  expect(found).not.toBeNull();
  expect(Number(found![1])).toBeGreaterThanOrEqual(before - 1);
  expect(Number(found![1])).toBeLessThanOrEqual(Date.now() + 1);
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(bridge.callsOf('shell_log')).toHaveLength(1);
});
