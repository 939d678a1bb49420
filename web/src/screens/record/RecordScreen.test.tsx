// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followRecording, recording } from '../../state/recording';
import { installBridge } from '../../testing/scriptedBridge';
import { answer, fail } from '../testing/answers';
import RecordScreen from './RecordScreen';

const ID = '6f1c2a8e-1111-4a4a-9b9b-123456789abc';
const devices = [
  { id: 'in-usb', name: 'USB headset <b>mic</b>', kind: 'input', isDefault: false },
  { id: 'in-builtin', name: 'Built-in microphone', kind: 'input', isDefault: true },
  { id: 'out-speakers', name: 'Speakers', kind: 'output', isDefault: true },
];

function nativeSide(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = installBridge({
    audio_system_support: answer({ available: true, reason: null }),
    audio_list_devices: answer(devices),
    settings_get: answer({ mode: 'both', micDeviceId: 'in-usb' }),
    settings_set: answer(null),
    permission_status: answer('granted'),
    recording_start: () => {
      bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'starting' });
      bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
      return ID;
    },
    recording_pause: () => bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'paused' }),
    recording_resume: () => bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' }),
    recording_stop: () => {
      bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'stopping' });
      bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'idle' });
      return { id: ID, title: '2026-12-16 09:07', durationMs: 65_000 };
    },
    ...overrides,
  });
  stopFollowing = followRecording();
  return bridge;
}

let stopFollowing = () => {};

const meter = (name: string) => Number(screen.getByRole('meter', { name }).getAttribute('aria-valuenow'));

afterEach(() => {
  cleanup();
  stopFollowing();
  // the clock an earlier case's recording shared with the windows
  localStorage.clear();
});

describe('RecordScreen', () => {
  it('starts with the stored choice, shows a meter per source, pauses, resumes and saves', async () => {
    const bridge = nativeSide();
    render(<RecordScreen />);
    const start = await screen.findByRole('button', { name: 'Start recording' });
    await waitFor(() => expect(start.hasAttribute('disabled')).toBe(false));
    expect((screen.getByLabelText('Microphone and system audio') as HTMLInputElement).checked).toBe(true);
    // device names are text, never markup
    expect(screen.getByRole('option', { name: 'USB headset <b>mic</b>' })).toBeTruthy();

    fireEvent.click(start);
    await screen.findByText('Recording');
    const args = { mode: 'both', micDeviceId: 'in-usb', outputDeviceId: null };
    expect(bridge.callsOf('recording_start')[0].args).toMatchObject(args);
    expect(bridge.callsOf('settings_set')[0]).toMatchObject({ key: 'recording.defaults', value: args });
    expect(screen.getByRole('group', { name: 'What to record' }).hasAttribute('disabled')).toBe(true);

    bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'mic', rms: 0.05, peak: 0.1 });
    bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'system', rms: 0.01, peak: 0.9 });
    bridge.emit('recording://level', { sessionId: 'other', type: 'level', source: 'mic', rms: 1, peak: 1 });
    await waitFor(() => expect(meter('Microphone')).toBe(20));
    expect(meter('System audio')).toBe(72);

    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await screen.findByText('Paused');
    expect(meter('Microphone')).toBe(0);
    expect(bridge.callsOf('recording_pause')).toEqual([{ id: ID }]);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await screen.findByText('Recording');

    fireEvent.click(screen.getByRole('button', { name: 'Stop and save' }));
    await screen.findByRole('button', { name: 'Start recording' });
    expect(recording.value.saved?.title).toBe('2026-12-16 09:07');
    expect(bridge.callsOf('recording_stop')).toEqual([{ id: ID }]);
    expect(screen.queryByRole('meter')).toBeNull();
    expect(screen.getByRole('button', { name: 'Start recording' })).toBeTruthy();
  });

  it('shows the running recording again after another screen was shown, and a stale refusal goes', async () => {
    const bridge = nativeSide();
    const first = render(<RecordScreen />);
    const start = await screen.findByRole('button', { name: 'Start recording' });
    await waitFor(() => expect(start.hasAttribute('disabled')).toBe(false));
    fireEvent.click(start);
    await screen.findByRole('button', { name: 'Stop and save' });
    first.unmount();

    render(<RecordScreen />);
    expect(screen.getByText('Recording')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop and save' }));
    await screen.findByRole('button', { name: 'Start recording' });
    expect(bridge.callsOf('recording_stop')).toEqual([{ id: ID }]);

    // a start refused while the tray's recording ran; that recording's end takes the refusal away
    bridge.on('recording_start', fail('recording.already_running', '已有录音在进行'));
    bridge.emit('recording://state', { sessionId: 'tray', type: 'state', state: 'recording' });
    await screen.findByRole('button', { name: 'Stop and save' });
    bridge.emit('recording://state', { sessionId: 'tray', type: 'state', state: 'idle' });
    fireEvent.click(await screen.findByRole('button', { name: 'Start recording' }));
    await screen.findByRole('alert');
    bridge.emit('recording://state', { sessionId: 'tray2', type: 'state', state: 'starting' });
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('follows a recording started elsewhere and shows its source problems and transcript', async () => {
    const bridge = nativeSide();
    const listening = vi.spyOn(window.__OSTREL__!, 'listen');
    render(<RecordScreen />);
    await screen.findByRole('button', { name: 'Start recording' });
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'recording' });
    await screen.findByRole('button', { name: 'Stop and save' });
    bridge.emit('recording://source', {
      sessionId: ID,
      type: 'source_failed',
      source: 'system',
      message: 'monitor gone',
    });
    expect((await screen.findByText(/System audio stopped working/)).textContent).not.toContain('monitor gone');
    bridge.emit('recording://source', { sessionId: ID, type: 'source_recovered', source: 'system' });
    await screen.findByText('System audio is recording again.');
    expect(screen.queryByText(/stopped working/)).toBeNull();
    // a source that moved to another device, or went silent on one, names it
    bridge.emit('recording://source', {
      sessionId: ID,
      type: 'source_recovered',
      source: 'system',
      message: '现在录制「USB Headset」',
      device: 'USB Headset',
    });
    await screen.findByText('System audio now records USB Headset.');
    bridge.emit('recording://source', {
      sessionId: ID,
      type: 'source_silent',
      source: 'system',
      device: 'USB Headset',
    });
    await screen.findByText(/System audio: USB Headset gives only silence/);
    bridge.emit('recording://source', { sessionId: ID, type: 'source_silent', source: 'mic' });
    await screen.findByText(/Microphone: nothing but silence/);
    bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'mic', rms: 0, peak: 0 });
    expect(screen.getByText(/Microphone: nothing but silence/)).toBeTruthy();
    bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'mic', rms: 0.02, peak: 0.05 });
    await waitFor(() => expect(screen.queryByText(/Microphone: nothing but silence/)).toBeNull());

    await waitFor(() => expect(listening).toHaveBeenCalledWith(`transcript://${ID}`, expect.any(Function)));
    bridge.emit(`transcript://${ID}`, {
      type: 'final',
      source: 'mic',
      segmentId: 's1',
      text: 'Hello all',
      startMs: 0,
      endMs: 900,
    });
    bridge.emit(`transcript://${ID}`, { type: 'partial', source: 'mic', text: 'next up', startMs: 900, endMs: 1200 });
    await screen.findByText('Hello all');
    expect(screen.getByText('next up').className).toBe('partial');

    // a source's trouble goes with its recording
    bridge.emit('recording://source', { sessionId: ID, type: 'source_lost', source: 'mic' });
    await screen.findByText(/could not be reconnected/);
    bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'idle' });
    await waitFor(() => expect(screen.queryByText(/could not be reconnected/)).toBeNull());
  });

  it.each([
    ['audio.no_device', /No microphone or audio output/],
    ['audio.no_data', /sends no sound/],
    ['audio.unsupported.no_loopback_source', /not supported on this computer/],
    ['recording.busy', /already running/],
    ['recording.already_running', /already running/],
    ['store.db', /^Ostrel's data on this computer could not be read or written\.$/],
    ['audio.server_unavailable', /^No sound server is running/],
  ])('says what failed when the start answers %s and offers Start again', async (code, text) => {
    const bridge = nativeSide({
      recording_start: () => {
        // a start the native side began announces itself; a refused one does not
        if (!code.startsWith('recording.'))
          bridge.emit('recording://state', { sessionId: ID, type: 'state', state: 'starting' });
        return fail(code, '音频设备错误:No such file or directory')();
      },
    });
    render(<RecordScreen />);
    const start = await screen.findByRole('button', { name: 'Start recording' });
    await waitFor(() => expect(start.hasAttribute('disabled')).toBe(false));
    fireEvent.click(start);
    expect((await screen.findByRole('alert')).textContent).toMatch(text);
    expect(screen.getByRole('button', { name: 'Start recording' })).toBeTruthy();
  });

  it.each([
    ['no_loopback_source', /no source that carries what this computer plays/],
    ['not_implemented', /not available on this kind of computer/],
    ['mac_os_too_old', /newer version of the operating system/],
    ['a_reason_added_later', /^System audio cannot be recorded on this computer\./],
    [null, /^System audio cannot be recorded on this computer\./],
  ])('says in a sentence why system audio is unavailable (%s)', async (reason, text) => {
    nativeSide({ audio_system_support: answer({ available: false, reason }) });
    render(<RecordScreen />);
    const hint = await screen.findByText(text);
    if (reason) expect(hint.textContent).not.toContain(reason);
  });

  it.each([
    [true, 'Microphone and system audio'],
    [false, 'Microphone'],
  ])(
    'with nothing stored first offers what a tray start records (system audio available: %s)',
    async (available, label) => {
      nativeSide({
        settings_get: answer(null),
        audio_system_support: answer({ available, reason: available ? null : 'no_loopback_source' }),
      });
      render(<RecordScreen />);
      await waitFor(() =>
        expect((screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement).checked).toBe(true),
      );
    },
  );

  it('offers only the microphone when system audio is unavailable and drops a device that went away', async () => {
    const bridge = nativeSide({ audio_system_support: answer({ available: false, reason: 'no_loopback_source' }) });
    render(<RecordScreen />);
    await screen.findByText(/System audio cannot be recorded/);
    const system = screen.getByLabelText('System audio') as HTMLInputElement;
    expect(system.disabled).toBe(true);
    expect((screen.getByLabelText('Microphone', { selector: 'input' }) as HTMLInputElement).checked).toBe(true);
    const select = screen.getByLabelText('Microphone', { selector: 'select' }) as HTMLSelectElement;
    expect(select.value).toBe('in-usb');

    bridge.emit('audio://devices-changed', devices.slice(1));
    await waitFor(() => expect(select.value).toBe(''));
    expect(screen.queryByRole('option', { name: /USB headset/ })).toBeNull();
  });

  it('asks for a missing right before starting and starts nothing when it is refused', async () => {
    const bridge = nativeSide({
      settings_get: answer(null),
      permission_status: ({ kind }) => (kind === 'microphone' ? 'not_determined' : 'granted'),
      permission_request: answer('denied'),
      permission_open_settings: fail('permission.unsupported'),
    });
    render(<RecordScreen />);
    await screen.findByText('Ostrel may not use the microphone.');
    fireEvent.click(screen.getByRole('button', { name: 'Start recording' }));
    await waitFor(() => expect(bridge.callsOf('permission_request')).toEqual([{ kind: 'microphone' }]));
    expect(bridge.callsOf('recording_start')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Open system settings' }));
    await screen.findByText(/no settings page/);
  });

  it('says so when the devices cannot be read', async () => {
    nativeSide({ audio_list_devices: fail('audio.backend') });
    render(<RecordScreen />);
    await screen.findByText(/sound devices could not be read/);
  });
});
