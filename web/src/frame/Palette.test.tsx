// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { installBridge } from '../testing/scriptedBridge';
import { followRecording } from '../state/recording';
import { notices } from '../state/notices';
import { opensPalette, Palette } from './Palette';

let stopFollowing = () => {};
afterEach(() => {
  cleanup();
  stopFollowing();
  notices.value = [];
});

function palette(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = installBridge(handlers);
  stopFollowing = followRecording();
  const location = memoryLocation({ path: '/', record: true });
  render(
    <Router hook={location.hook}>
      <Palette />
    </Router>,
  );
  return { bridge, location };
}

// The palette listens from its first effect on.
async function press(keys: Record<string, unknown>) {
  await waitFor(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', keys));
    expect(screen.getByRole('dialog', { name: 'Commands' })).toBeTruthy();
  });
}

const field = () => screen.getByRole('combobox', { name: 'Commands' });

describe('the command palette', () => {
  it('opens with Ctrl+K, goes to the screen typed and closes', async () => {
    const { location } = palette();
    expect(screen.queryByRole('dialog')).toBeNull();
    await press({ key: 'k', ctrlKey: true });
    fireEvent.input(field(), { target: { value: 'sett' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Settings']);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(location.history).toContain('/settings');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    [{ key: 'P', ctrlKey: true, shiftKey: true }],
    [{ key: 'K', ctrlKey: true, shiftKey: true }],
    [{ key: 'R', ctrlKey: true, shiftKey: true }],
    [{ key: 'k', ctrlKey: true, altKey: true }],
  ])('leaves %o to the shell', (keys) => {
    expect(opensPalette(new KeyboardEvent('keydown', keys))).toBe(false);
  });

  it('offers the recording actions that fit its state', async () => {
    const { bridge } = palette({ shell_dispatch: () => null, recording_pause: () => null });
    await press({ key: 'k', ctrlKey: true });
    expect(screen.getByRole('option', { name: 'Start recording' })).toBeTruthy();
    fireEvent.keyDown(field(), { key: 'Escape' });
    bridge.emit('recording://state', { sessionId: 'r1', type: 'state', state: 'recording' });
    await press({ key: 'k', ctrlKey: true });
    expect(screen.queryByRole('option', { name: 'Start recording' })).toBeNull();
    fireEvent.input(field(), { target: { value: 'pause' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(bridge.callsOf('recording_pause')).toEqual([{ id: 'r1' }]));
  });

  it('hands a typed unlock code to the debug gate and says when it is refused', async () => {
    const { bridge } = palette({
      debug_enable: () => Promise.reject({ code: 'debug_invalid_code', message: '调试口令不正确' }),
    });
    await press({ key: 'k', ctrlKey: true });
    fireEvent.input(field(), { target: { value: ' word:ostrel:0042 ' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Unlock the developer tools']);
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(bridge.callsOf('debug_enable')).toEqual([{ code: 'word:ostrel:0042' }]));
    await waitFor(() => expect(notices.value.map((n) => n.text)).toEqual(['That unlock code is not right.']));
  });
});
