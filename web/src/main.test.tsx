// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/preact';
import { render } from 'preact';
import { installBridge } from './testing/scriptedBridge';
import { start } from './main';

// The flows answer to the service and the native side; here it is enough that they start,
// and none is left running past its test.
const flows = vi.hoisted(() => ({ startFlows: vi.fn(async () => {}) }));
vi.mock('./flows/app', () => flows);

afterEach(() => {
  flows.startFlows.mockClear();
  const root = document.getElementById('root');
  if (root) render(null, root);
  root?.remove();
  delete window.__OSTREL__;
});

it.each([
  ['/index.html', '/', 'Record'],
  ['/index.html?from=tray#top', '/?from=tray#top', 'Record'],
  ['/recordings', '/recordings', 'Recordings'],
])('a window opened at %s starts at %s with %s marked in the navigation', async (opened, settled, name) => {
  installBridge();
  history.replaceState(null, '', opened);
  document.body.innerHTML = '<div id="root"></div>';
  start();
  expect(location.pathname + location.search + location.hash).toBe(settled);
  const link = await screen.findByRole('link', { name }, { timeout: 15_000 });
  expect(link.getAttribute('aria-current')).toBe('page');
  // after the first frame, once per window
  await vi.waitFor(() => expect(flows.startFlows).toHaveBeenCalledTimes(1), { timeout: 15_000 });
});
