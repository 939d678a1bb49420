// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from '../../testing/scriptedBridge';
import { answer } from '../testing/answers';
import { followRecording } from '../../state/recording';
import WidgetScreen from './WidgetScreen';

const ID = '0b9d7c1e-2222-4b4b-8c8c-abcdefabcdef';

function widget(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = installBridge({
    settings_get: answer(null),
    meeting_pending: answer({ appId: 'meet', appName: 'Team <Call>', confidence: 'high' }),
    meeting_accept: answer(null),
    meeting_dismiss: answer(null),
    shell_dispatch: answer(null),
    shell_show_main: answer(null),
    shell_open_note: answer(null),
    widget_set_collapsed: answer(null),
    recording_pause: () => bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'paused' }),
    recording_resume: () => bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' }),
    recordings_get: ({ id }) => ({ id, title: 'Standup', startedAt: Date.now() - 140_000, status: 'recording' }),
    ...overrides,
  });
  stopFollowing = followRecording();
  render(<WidgetScreen />);
  return bridge;
}

let stopFollowing = () => {};
afterEach(() => {
  cleanup();
  stopFollowing();
  // the clock an earlier case's recording shared with the windows
  localStorage.clear();
});

describe('WidgetScreen', () => {
  it('offers the pending meeting and records it', async () => {
    const bridge = widget();
    expect(await screen.findByText('Team <Call> meeting detected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await waitFor(() => expect(screen.queryByText(/meeting detected/)).toBeNull());
    expect(bridge.callsOf('meeting_accept')).toHaveLength(1);
  });

  it('dismisses a meeting, and forgets one that ended', async () => {
    const bridge = widget();
    fireEvent.click(await screen.findByRole('button', { name: 'Not now' }));
    await waitFor(() => expect(screen.queryByText(/meeting detected/)).toBeNull());
    expect(bridge.callsOf('meeting_dismiss')).toHaveLength(1);
    bridge.emit('meeting://detected', { appId: 'x', appName: 'Video', confidence: 'high' });
    await screen.findByText('Video meeting detected');
    bridge.emit('meeting://ended', null);
    await waitFor(() => expect(screen.queryByText(/meeting detected/)).toBeNull());
  });

  it('starts and stops through the shell actions of those names, pauses and resumes by id', async () => {
    const bridge = widget({ meeting_pending: answer(null) });
    fireEvent.click(await screen.findByRole('button', { name: 'Start recording' }));
    await waitFor(() => expect(bridge.callsOf('shell_dispatch')).toEqual([{ action: 'start_recording' }]));
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'starting' });
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
    fireEvent.click(await screen.findByRole('button', { name: 'Pause' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Resume' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop and save' }));
    await waitFor(() => expect(bridge.callsOf('shell_dispatch')).toHaveLength(2));
    expect(bridge.callsOf('shell_dispatch')[1]).toEqual({ action: 'stop_recording' });
    expect(bridge.callsOf('recording_pause')).toEqual([{ id: ID }]);
    expect(bridge.callsOf('recording_resume')).toEqual([{ id: ID }]);

    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'idle' });
    bridge.emit('widget://saved', { recordingId: ID, title: 'Standup' });
    fireEvent.click(await screen.findByRole('button', { name: 'Open note' }));
    expect(screen.getByText('Saved “Standup”')).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('shell_open_note')).toEqual([{ recordingId: ID }]));
  });

  it('says why the shell could not start', async () => {
    const bridge = widget({ meeting_pending: answer(null) });
    fireEvent.click(await screen.findByRole('button', { name: 'Start recording' }));
    bridge.emit('recording://error', { code: 'audio.no_device', message: '没有设备' });
    expect((await screen.findByRole('alert')).textContent).toMatch(/No microphone/);
    expect(screen.getByRole('button', { name: 'Start recording' })).toBeTruthy();
  });

  it('opened during a recording shows it with its time since the start, and never offers a start', async () => {
    const bridge = widget({ meeting_pending: answer(null) });
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
    await screen.findByRole('button', { name: 'Stop and save' });
    await waitFor(() => expect(screen.getByText(/^0?2:2\d$/)).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Start recording' })).toBeNull();
    expect(screen.getByText('Recording')).toBeTruthy();
  });

  it('collapses to its square while recording and tells the shell when it changes', async () => {
    const bridge = widget({ settings_get: ({ key }) => key === 'widget.collapsed', meeting_pending: answer(null) });
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
    const square = await screen.findByRole('button', { name: 'Recording · More' });
    expect(screen.queryByRole('button', { name: 'Stop and save' })).toBeNull();
    fireEvent.click(square);
    fireEvent.click(await screen.findByRole('button', { name: 'Less' }));
    await screen.findByRole('button', { name: 'Recording · More' });
    expect(bridge.callsOf('widget_set_collapsed')).toEqual([{ collapsed: false }, { collapsed: true }]);
  });

  it('is shown expanded when nothing records, whatever was stored', async () => {
    const bridge = widget({ settings_get: ({ key }) => key === 'widget.collapsed', meeting_pending: answer(null) });
    fireEvent.click(await screen.findByRole('button', { name: 'Open Ostrel' }));
    expect(screen.getByRole('button', { name: 'Start recording' })).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('shell_show_main')).toHaveLength(1));
  });
});
