import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { Frame } from './Frame';
import { installBridge } from '../testing/scriptedBridge';

function renderAt(path: string) {
  const { hook } = memoryLocation({ path });
  return render(
    <Router hook={hook}>
      <Frame />
    </Router>,
  );
}

describe('Frame', () => {
  afterEach(() => {
    cleanup();
    delete window.__OSTREL__;
  });

  it.each([
    ['/', 'Record'],
    ['/recordings/abc', 'Recordings'],
    ['/settings/recording', 'Settings'],
    ['/no/such/route', 'Record'],
  ])('%s shows the %s screen inside the frame', async (path, name) => {
    renderAt(path);
    // A real screen's chunk is transformed on first use, which takes a while on a busy machine.
    const heading = { name: (n: string) => n === name || n === `${name} is on its way` };
    expect(await screen.findByRole('heading', heading, { timeout: 5000 })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Sections' })).toBeTruthy();
    if (path !== '/no/such/route') {
      expect(screen.getByRole('link', { name }).getAttribute('aria-current')).toBe('page');
    }
  });

  it('shows the widget alone in its window', async () => {
    renderAt('/widget');
    expect(await screen.findByRole('heading', { name: 'Widget is on its way' })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });

  it('navigates by link', async () => {
    renderAt('/');
    fireEvent.click(screen.getByRole('link', { name: 'Uploads' }));
    expect(await screen.findByRole('heading', { name: 'Uploads is on its way' })).toBeTruthy();
  });

  it('drives the window from its title bar', async () => {
    const bridge = installBridge({
      'plugin:window|is_maximized': () => false,
      'plugin:window|minimize': () => null,
      'plugin:window|toggle_maximize': () => null,
      'plugin:window|close': () => null,
      'plugin:window|start_dragging': () => null,
    });
    renderAt('/');
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.mouseDown(screen.getByRole('banner'), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Close' }), { button: 0, detail: 1 });
    await waitFor(() => expect(bridge.callsOf('plugin:window|start_dragging')).toHaveLength(1));
    expect(bridge.calls.map((c) => c.command).filter((c) => c.startsWith('plugin:window|') && c !== 'plugin:window|is_maximized')).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|start_dragging',
    ]);
  });
});
