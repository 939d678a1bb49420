// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from '../../testing/scriptedBridge';
import { answer } from '../testing/answers';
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
    ...overrides,
  });
  render(<WidgetScreen />);
  return bridge;
}

afterEach(cleanup);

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

  it('follows the recording, pauses and stops through the shell, then opens the saved note', async () => {
    const bridge = widget({ meeting_pending: answer(null) });
    fireEvent.click(await screen.findByRole('button', { name: 'Start recording' }));
    await waitFor(() => expect(bridge.callsOf('shell_dispatch')).toEqual([{ action: 'toggle_recording' }]));
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
    fireEvent.click(await screen.findByRole('button', { name: 'Pause' }));
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'paused' });
    fireEvent.click(await screen.findByRole('button', { name: 'Resume' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop and save' }));
    expect(bridge.callsOf('shell_dispatch').slice(1)).toEqual([{ action: 'toggle_pause' }, { action: 'toggle_pause' }, { action: 'toggle_recording' }]);

    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'idle' });
    bridge.emit('widget://saved', { recordingId: ID, title: 'Standup' });
    fireEvent.click(await screen.findByRole('button', { name: 'Open note' }));
    expect(screen.getByText('Saved “Standup”')).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf('shell_open_note')).toEqual([{ recordingId: ID }]));
  });

  it('starts collapsed as it was left and tells the shell when it changes', async () => {
    const bridge = widget({ settings_get: ({ key }) => key === 'widget.collapsed' });
    const more = await screen.findByRole('button', { name: 'More' });
    expect(screen.queryByRole('button', { name: 'Start recording' })).toBeNull();
    fireEvent.click(more);
    await screen.findByRole('button', { name: 'Start recording' });
    expect(bridge.callsOf('widget_set_collapsed')).toEqual([{ collapsed: false }]);
    fireEvent.click(screen.getByRole('button', { name: 'Open Ostrel' }));
    await waitFor(() => expect(bridge.callsOf('shell_show_main')).toHaveLength(1));
  });
});
