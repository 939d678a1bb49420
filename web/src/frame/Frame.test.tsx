import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { Frame } from './Frame';
import { installBridge } from '../testing/scriptedBridge';
import { showNotice, notices } from '../state/notices';
import { net } from '../flows/net';
import type { Recording } from '../native/types';
import { followRecording } from '../state/recording';
import { overrideServiceConfig, serviceConfig } from '../service/config';

// The frame at `path`; the paths it went to since.
function renderAt(path: string): string[] {
  const { hook, history } = memoryLocation({ path, record: true });
  render(
    <Router hook={hook}>
      <Frame />
    </Router>,
  );
  return history;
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
    expect(await screen.findByRole('heading', { name, level: 1 }, { timeout: 15_000 })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Sections' })).toBeTruthy();
    if (path !== '/no/such/route') {
      expect(screen.getByRole('link', { name }).getAttribute('aria-current')).toBe('page');
    }
  });

  it('shows the widget alone in its window', async () => {
    renderAt('/widget');
    expect(await screen.findByRole('region', { name: 'Ostrel recording widget' }, { timeout: 15_000 })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });

  it('navigates by link', async () => {
    renderAt('/');
    fireEvent.click(screen.getByRole('link', { name: 'Account' }));
    expect(await screen.findByRole('heading', { name: 'Account', level: 1 }, { timeout: 15_000 })).toBeTruthy();
  });

  it('shows the recording the shell asks for, and ignores a payload that is no id', async () => {
    const bridge = installBridge({ 'plugin:window|is_maximized': () => false, recordings_list: () => [] });
    const history = renderAt('/settings');
    await screen.findByRole('heading', { name: 'Settings', level: 1 }, { timeout: 15_000 });
    bridge.emit('shell://open-note', { id: 'x' });
    bridge.emit('shell://open-note', 'rec 1/2');
    await screen.findByRole('heading', { name: 'Recordings', level: 1 }, { timeout: 15_000 });
    expect(history).toEqual(['/settings', '/recordings/rec%201%2F2']);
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
    expect(
      bridge.calls
        .map((c) => c.command)
        .filter((c) => c.startsWith('plugin:window|') && c !== 'plugin:window|is_maximized'),
    ).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|start_dragging',
    ]);
  });

  it('shows a running recording on another screen, leads back to it and announces its save there', async () => {
    const bridge = installBridge({ 'plugin:window|is_maximized': () => false, recordings_reveal: () => null });
    const stop = followRecording();
    const history = renderAt('/settings');
    await screen.findByRole('heading', { name: 'Settings', level: 1 }, { timeout: 15_000 });
    expect(screen.queryByTitle('Back to the recording')).toBeNull();
    bridge.emit('recording://state', { sessionId: 'r1', type: 'state', state: 'recording' });
    const back = await screen.findByTitle('Back to the recording');
    expect(back.textContent).toMatch(/^Recording \d\d:\d\d$/);
    bridge.emit('recording://state', { sessionId: 'r1', type: 'state', state: 'paused' });
    await waitFor(() => expect(back.textContent).toMatch(/^Paused/));

    // stopped from the tray while Settings is shown
    bridge.emit('recording://state', { sessionId: 'r1', type: 'state', state: 'idle' });
    const saved = {
      id: 'r1',
      title: 'Standup',
      durationMs: 65_000,
      dir: '/home/ana/.local/share/ostrel/recordings/r1',
    } as Recording;
    bridge.emit('recording://finished', saved);
    const notice = await screen.findByText('It is kept in /home/ana/.local/share/ostrel/recordings/r1.');
    expect(notice.parentElement!.textContent).toContain('Saved “Standup” (01:05)');
    expect(screen.queryByTitle('Back to the recording')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show in file manager' }));
    await waitFor(() => expect(bridge.callsOf('recordings_reveal')).toEqual([{ id: 'r1' }]));
    expect(history).toEqual(['/settings']);

    bridge.emit('recording://state', { sessionId: 'r2', type: 'state', state: 'recording' });
    fireEvent.click(await screen.findByTitle('Back to the recording'));
    await screen.findByRole('heading', { name: 'Record', level: 1 }, { timeout: 15_000 });
    stop();
  });

  it.each([
    ['no service', { baseUrl: '' }],
    ['no sign-in', { signinEndpoint: '' }],
  ])('with %s offers nothing that needs the service and says once that it works here only', async (_, missing) => {
    const before = serviceConfig();
    overrideServiceConfig(missing);
    try {
      installBridge({ 'plugin:window|is_maximized': () => false });
      renderAt('/notes');
      expect(await screen.findByRole('heading', { name: 'Record', level: 1 }, { timeout: 15_000 })).toBeTruthy();
      const entries = within(screen.getByRole('navigation', { name: 'Sections' }))
        .getAllByRole('link')
        .map((l) => l.textContent);
      expect(entries).toEqual(['Record', 'Recordings', 'Settings']);
      fireEvent.click(screen.getByRole('link', { name: 'Settings' }));
      await screen.findByRole('heading', { name: 'Settings', level: 1 }, { timeout: 15_000 });
      expect(screen.getAllByText(/works on this computer only/)).toHaveLength(1);
      expect(screen.queryByRole('heading', { name: 'Transcription' })).toBeNull();
      expect(screen.queryByRole('heading', { name: /Offline audio/ })).toBeNull();
    } finally {
      overrideServiceConfig(before);
    }
  });

  it('offers an unfinished recording once and saves it', async () => {
    const left: Partial<Recording> = { id: 'r9', title: 'Weekly <b>sync</b>', startedAt: 0, status: 'recovering' };
    const bridge = installBridge({
      'plugin:window|is_maximized': () => false,
      recordings_list_recovering: () => [left, { ...left, id: 'r10' }],
      recordings_recover: () => ({ ...left, status: 'ready' }),
    });
    renderAt('/');
    const dialog = await screen.findByRole('alertdialog', { name: 'Recover an unfinished recording?' });
    // The title is text, not markup.
    expect(dialog.textContent).toContain('“Weekly <b>sync</b>”');
    expect(dialog.querySelector('b')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save recording' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(bridge.callsOf('recordings_recover')).toEqual([{ id: 'r9', save: true }]);
    expect(await screen.findByText('“Weekly <b>sync</b>” was saved.')).toBeTruthy();
    notices.value = [];
  });

  it('shows notices as text and the offline banner while offline', async () => {
    renderAt('/');
    showNotice({ id: 'x', tone: 'error', text: '<img src=x onerror=alert(1)>' });
    // The screen below may raise alerts of its own: the notice is found by its text.
    const notice = (await screen.findByText('<img src=x onerror=alert(1)>')).closest('[role="alert"]');
    expect(notice?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(screen.queryByText('<img src=x onerror=alert(1)>')).toBeNull());

    expect(screen.queryByText(/You are offline/)).toBeNull();
    net.value = { online: false, known: true };
    expect(await screen.findByText(/You are offline/)).toBeTruthy();
    net.value = { online: true, known: true };
    await waitFor(() => expect(screen.queryByText(/You are offline/)).toBeNull());
  });
});
