// @vitest-environment happy-dom
import { afterEach, expect, it } from 'vitest';
import { screen } from '@testing-library/preact';
import { render } from 'preact';
import { installBridge } from './testing/scriptedBridge';
import { start } from './main';

afterEach(() => {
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
});
