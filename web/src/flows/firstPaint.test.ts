// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from 'vitest';
import { installBridge } from '../testing/scriptedBridge';
import { paintedOrHidden, reportFirstPaint } from './firstPaint';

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

it.each([
  ['a page nobody sees', ['hidden'], true],
  ['a page on the screen', ['visible'], false],
  ['a page hidden before its first frame', ['visible', 'hidden'], true],
])('%s: the work held for the first frame goes ahead without one (%s)', async (_, states, starts) => {
  const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(states[0] as DocumentVisibilityState);
  let started = false;
  const start = paintedOrHidden(new Promise<void>(() => {})).then(() => (started = true));
  for (const state of states.slice(1)) {
    visibility.mockReturnValue(state as DocumentVisibilityState);
    document.dispatchEvent(new Event('visibilitychange'));
  }
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(started).toBe(starts);
  // Hidden at last, every page lets the work go, and leaves no listener behind.
  visibility.mockReturnValue('hidden');
  document.dispatchEvent(new Event('visibilitychange'));
  await start;
  visibility.mockRestore();
});

it('a page on the screen starts the waiting work with its first frame, once', async () => {
  let paint = () => {};
  let starts = 0;
  const start = paintedOrHidden(new Promise<void>((painted) => (paint = painted))).then(() => starts++);
  paint();
  await start;
  document.dispatchEvent(new Event('visibilitychange'));
  expect(starts).toBe(1);
});
