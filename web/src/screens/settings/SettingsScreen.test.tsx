// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { locale, setLocale } from '../../i18n';
import type { FfmpegStatus } from '../../native/types';
import { installBridge } from '../../testing/scriptedBridge';
import { answer, fail } from '../testing/answers';
import { TRAY_ASK_AGAIN_MS } from './GeneralSection';
import SettingsScreen from './SettingsScreen';

const MiB = 1024 * 1024;
const missing: FfmpegStatus = {
  location: null,
  canInstall: true,
  installVersion: '7.1',
  installSize: 30 * MiB,
  license: 'LGPL',
  downloadedFrom: null,
  settingsPath: null,
  installing: false,
};
const managed: FfmpegStatus = {
  ...missing,
  location: { path: '/data/tools/ffmpeg-7.1/ffmpeg', source: 'managed', version: '7.1' },
};

function nativeSide(
  overrides: Record<string, (args: Record<string, unknown>) => unknown> = {},
  stored: Record<string, unknown> = {},
) {
  const settings = new Map<string, unknown>([['widget.policy', 'always'], ...Object.entries(stored)]);
  const bridge = installBridge({
    settings_get: ({ key }) => settings.get(key as string) ?? null,
    settings_set: ({ key, value }) => {
      settings.set(key as string, value);
      return null;
    },
    shell_log: answer(null),
    widget_set_policy: answer(null),
    shell_open_logs: answer(null),
    media_ffmpeg_status: answer(missing),
    audio_cache_status: answer({ totalBytes: 300 * MiB, limitBytes: 2048 * MiB }),
    audio_cache_set_limit: answer(null),
    audio_cache_clear: answer(null),
    meeting_get_config: answer({ enabled: false, action: 'notify', mode: 'both', autoStop: false }),
    meeting_set_config: answer(null),
    shortcuts_get: answer({ toggleRecording: 'CommandOrControl+Shift+R', togglePause: 'CommandOrControl+Shift+P' }),
    shortcuts_set: answer([]),
    shell_desktop_support: answer({ globalShortcuts: true, tray: true }),
    'plugin:autostart|is_enabled': answer(false),
    'plugin:app|version': answer('1.4.2'),
    ...meetingPrograms(() => settings),
    ...overrides,
  });
  render(<SettingsScreen />);
  return { bridge, settings };
}

const BUILT_IN = [
  { id: 'talkroom', name: 'TalkRoom', kind: 'meeting' },
  { id: 'webbrowser', name: 'Web Browser', kind: 'browser' },
];

// The native side's meeting programs: the built-in ones and the stored changes, kept in
// the same settings the settings commands read.
function meetingPrograms(settings: () => Map<string, unknown>) {
  const stored = () =>
    (settings().get('meeting.apps') ?? { disabled: [], custom: [] }) as {
      disabled: string[];
      custom: { id: string; name: string }[];
    };
  return {
    meeting_list_apps: () => [
      ...BUILT_IN.map((a) => ({ ...a, builtin: true, enabled: !stored().disabled.includes(a.id) })),
      ...stored().custom.map((c) => ({ id: c.id, name: c.name, kind: 'meeting', builtin: false, enabled: true })),
    ],
    meeting_set_apps: ({ overrides }: Record<string, unknown>) => {
      settings().set('meeting.apps', overrides);
      return null;
    },
    meeting_running_programs: answer([
      { name: 'chatter', usingMic: true },
      { name: 'editor', usingMic: false },
    ]),
  };
}

const section = (name: string) => screen.findByRole('region', { name });

afterEach(async () => {
  cleanup();
  if (locale.value !== 'en-US') await setLocale('en-US');
});

describe('SettingsScreen', () => {
  it('installs ffmpeg with progress, and removes it only after asking', async () => {
    let finish: () => void = () => {};
    let status = missing;
    const { bridge } = nativeSide({
      media_ffmpeg_status: () => status,
      media_ffmpeg_install: () => new Promise<void>((resolve) => (finish = resolve)),
      media_ffmpeg_cancel: answer(null),
      media_ffmpeg_remove: () => {
        status = missing;
        return null;
      },
    });
    const ffmpeg = await section('ffmpeg');
    fireEvent.click(await within(ffmpeg).findByRole('button', { name: /^Install ffmpeg \(30\.0\sMiB\)$/ }));
    const bar = await within(ffmpeg).findByRole('progressbar');
    bridge.emit('media://progress', { taskId: 'ffmpeg-install', phase: 'download_mirror', ratio: 0.5 });
    bridge.emit('media://progress', { taskId: 'some-recording', phase: 'import', ratio: 0.9 });
    await waitFor(() => expect(bar.getAttribute('aria-valuenow')).toBe('50'));
    fireEvent.click(within(ffmpeg).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(bridge.callsOf('media_ffmpeg_cancel')).toHaveLength(1));
    status = managed;
    finish();
    await within(ffmpeg).findByText('ffmpeg is installed.');
    expect(ffmpeg.textContent).toContain('Version 7.1, installed by Ostrel.');

    fireEvent.click(within(ffmpeg).getByRole('button', { name: 'Remove ffmpeg' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('media_ffmpeg_remove')).toEqual([]);
    fireEvent.click(within(ffmpeg).getByRole('button', { name: 'Remove ffmpeg' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove ffmpeg' }));
    await within(ffmpeg).findByText('ffmpeg was removed.');
    expect(bridge.callsOf('media_ffmpeg_remove')).toHaveLength(1);
  });

  it.each([
    ['cancelled', 'media.cancelled', 'Cancelled.'],
    ['with a bad download', 'media.checksum_mismatch', 'The downloaded ffmpeg failed its check and was not installed.'],
    ['offline', 'media.download', 'ffmpeg could not be downloaded. Check the connection and try again.'],
  ])('says so when the installation ends %s', async (_, code, text) => {
    nativeSide({ media_ffmpeg_install: fail(code) });
    const ffmpeg = await section('ffmpeg');
    fireEvent.click(await within(ffmpeg).findByRole('button', { name: /Install ffmpeg/ }));
    expect((await within(ffmpeg).findByRole('alert')).textContent).toBe(text);
    expect(within(ffmpeg).getByRole('button', { name: /Install ffmpeg/ })).toBeTruthy();
  });

  it('refuses a path that is no ffmpeg and keeps the one in use', async () => {
    const { bridge } = nativeSide({
      media_ffmpeg_status: answer(managed),
      media_ffmpeg_set_path: fail('media.invalid_path', '这个路径下没有可运行的 ffmpeg'),
    });
    const ffmpeg = await section('ffmpeg');
    fireEvent.input(await within(ffmpeg).findByLabelText(/ffmpeg of your own/), {
      target: { value: ' /usr/bin/true ' },
    });
    fireEvent.click(within(ffmpeg).getByRole('button', { name: 'Use this ffmpeg' }));
    expect((await within(ffmpeg).findByRole('alert')).textContent).toBe('No working ffmpeg was found at that path.');
    expect(bridge.callsOf('media_ffmpeg_set_path')).toEqual([{ path: '/usr/bin/true' }]);
    expect(ffmpeg.textContent).toContain('/data/tools/ffmpeg-7.1/ffmpeg');
  });

  it.each(['63', '0', '-100', '64.5', 'lots', ''])(
    'refuses the offline audio limit %j and changes nothing',
    async (text) => {
      const { bridge } = nativeSide();
      const cache = await section('Offline audio');
      const input = (await within(cache).findByLabelText('Limit in MiB')) as HTMLInputElement;
      await waitFor(() => expect(input.value).toBe('2048'));
      fireEvent.input(input, { target: { value: text } });
      fireEvent.click(within(cache).getByRole('button', { name: 'Save limit' }));
      expect((await within(cache).findByRole('alert')).textContent).toBe(
        'The limit is a whole number of at least 64 MiB.',
      );
      expect(bridge.callsOf('audio_cache_set_limit')).toEqual([]);
    },
  );

  it('sets the offline audio limit, says what the native side refuses, and empties the cache after asking', async () => {
    const { bridge } = nativeSide();
    const cache = await section('Offline audio');
    expect((await within(cache).findByText(/300 MiB of 2.0 GiB used/)).textContent).toBeTruthy();
    fireEvent.input(within(cache).getByLabelText('Limit in MiB'), { target: { value: '64' } });
    fireEvent.click(within(cache).getByRole('button', { name: 'Save limit' }));
    await within(cache).findByText('The limit is saved.');
    expect(bridge.callsOf('audio_cache_set_limit')).toEqual([{ limitBytes: 64 * MiB }]);

    bridge.on('audio_cache_set_limit', fail('audio_cache.limit_too_small', '缓存上限不能小于 64MB'));
    fireEvent.input(within(cache).getByLabelText('Limit in MiB'), { target: { value: '100' } });
    fireEvent.click(within(cache).getByRole('button', { name: 'Save limit' }));
    expect((await within(cache).findByRole('alert')).textContent).toContain('at least 64 MiB');

    fireEvent.click(within(cache).getByRole('button', { name: 'Delete offline audio' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete offline audio' }));
    await within(cache).findByText('The offline audio was deleted.');
    expect(bridge.callsOf('audio_cache_clear')).toHaveLength(1);
  });

  it('asks to sign in for offline audio when no account is open', async () => {
    nativeSide({ audio_cache_status: fail('offline.no_user') });
    const cache = await section('Offline audio');
    await within(cache).findByText(/Sign in to keep the audio/);
    expect(within(cache).queryByLabelText('Limit in MiB')).toBeNull();
  });

  it('keeps the window choices in the native settings', async () => {
    const { bridge, settings } = nativeSide();
    const general = await section('Window');
    const tray = (await within(general).findByLabelText(/keeps Ostrel running in the tray/)) as HTMLInputElement;
    await waitFor(() => expect(tray.disabled).toBe(false));
    expect(tray.checked).toBe(true);
    const widget = within(general).getByLabelText('Recording widget') as HTMLSelectElement;
    await waitFor(() => expect(widget.value).toBe('always'));

    fireEvent.click(tray);
    await waitFor(() => expect(settings.get('app.close-to-tray')).toBe(false));
    fireEvent.change(widget, { target: { value: 'never' } });
    await waitFor(() => expect(bridge.callsOf('widget_set_policy')).toEqual([{ policy: 'never' }]));
    fireEvent.click(within(general).getByRole('button', { name: 'Open the log folder' }));
    await waitFor(() => expect(bridge.callsOf('shell_open_logs')).toHaveLength(1));
  });

  it('says what this desktop does not grant and offers neither shortcuts nor closing to the tray', async () => {
    const { bridge } = nativeSide({ shell_desktop_support: answer({ globalShortcuts: false, tray: false }) });
    const shortcuts = await section('Shortcuts');
    await within(shortcuts).findByText(/does not let applications have shortcuts that work everywhere/);
    expect(within(shortcuts).queryByText(/work anywhere on the desktop/)).toBeNull();
    expect(within(shortcuts).queryByRole('textbox')).toBeNull();
    expect(within(shortcuts).queryByRole('button', { name: 'Save shortcuts' })).toBeNull();
    const general = await section('Window');
    await within(general).findByText(/shows no tray icon for Ostrel, so closing the window quits Ostrel/);
    expect(within(general).queryByLabelText(/keeps Ostrel running in the tray/)).toBeNull();
    expect(bridge.callsOf('settings_set')).toEqual([]);

    // a tray host that comes up later is followed without reopening the screen
    bridge.on('shell_desktop_support', answer({ globalShortcuts: false, tray: true }));
    expect(
      await within(general).findByLabelText(/keeps Ostrel running in the tray/, undefined, {
        timeout: 3 * TRAY_ASK_AGAIN_MS,
      }),
    ).toBeTruthy();
    expect(within(general).queryByText(/shows no tray icon/)).toBeNull();
  });

  it('turns meeting detection on and keeps a choice only once the native side took it', async () => {
    const { bridge } = nativeSide();
    const meetings = await section('Meetings');
    const enabled = (await within(meetings).findByLabelText(/Notice when a meeting starts/)) as HTMLInputElement;
    fireEvent.click(enabled);
    await waitFor(() => expect(enabled.checked).toBe(true));
    fireEvent.change(within(meetings).getByLabelText('When a meeting starts'), { target: { value: 'auto_start' } });
    fireEvent.click(await within(meetings).findByLabelText(/Stop that recording/));
    await waitFor(() => expect(bridge.callsOf('meeting_set_config')).toHaveLength(3));
    expect(bridge.callsOf('meeting_set_config').at(-1)).toEqual({
      config: { enabled: true, action: 'auto_start', mode: 'both', autoStop: true },
    });

    bridge.on('meeting_set_config', fail('store.db', 'disk full'));
    fireEvent.click(enabled);
    expect((await within(meetings).findByRole('alert')).textContent).toContain('could not be read or written');
    expect(enabled.checked).toBe(true);
  });

  it('shows the shortcuts as the hint writes them and saves a pair the native side took, trimmed', async () => {
    const { bridge } = nativeSide();
    const shortcuts = await section('Shortcuts');
    const record = (await within(shortcuts).findByLabelText('Start or stop recording')) as HTMLInputElement;
    expect(record.value).toBe('Ctrl+Shift+R');
    fireEvent.input(record, { target: { value: ' Ctrl+Alt+R ' } });
    fireEvent.click(within(shortcuts).getByRole('button', { name: 'Save shortcuts' }));
    await within(shortcuts).findByText('The shortcuts are saved and work now.');
    expect(bridge.callsOf('shortcuts_set')).toEqual([
      { config: { toggleRecording: 'Ctrl+Alt+R', togglePause: 'Ctrl+Shift+P' } },
    ]);
  });

  it.each([
    ['invalid', 'Ctrl+Shift+Nope', /“Ctrl\+Shift\+Nope” is not a shortcut Ostrel understands/],
    ['needs_modifier', 'R', /“R” needs Ctrl, Alt or Super/],
    ['duplicate', 'CommandOrControl+Shift+R', /already the other shortcut/],
    ['register_failed', 'Ctrl+Shift+F1', /could not be set up: another program may be using it/],
    ['something_new', 'Ctrl+Q', /“Ctrl\+Q” cannot be used as a shortcut/],
  ])(
    'says in a sentence why a shortcut was refused (%s), next to it, and keeps the old pair',
    async (code, accelerator, text) => {
      const { bridge } = nativeSide({
        shortcuts_set: answer([{ action: 'togglePause', accelerator, code, message: '无法注册' }]),
      });
      const shortcuts = await section('Shortcuts');
      const pause = (await within(shortcuts).findByLabelText('Pause or resume recording')) as HTMLInputElement;
      fireEvent.input(pause, { target: { value: accelerator } });
      fireEvent.click(within(shortcuts).getByRole('button', { name: 'Save shortcuts' }));
      expect((await within(shortcuts).findByRole('alert')).textContent).toBe(
        'The shortcuts were not changed; the previous ones still work.',
      );
      expect(pause.getAttribute('aria-invalid')).toBe('true');
      const problem = document.getElementById(pause.getAttribute('aria-describedby') ?? '');
      expect(problem?.textContent).toMatch(text);
      expect(problem?.textContent).not.toContain('无法注册');
      expect(within(shortcuts).getByLabelText('Start or stop recording').getAttribute('aria-invalid')).toBe('false');
      expect(bridge.callsOf('settings_set')).toEqual([]);
    },
  );

  it('switches the language at once and keeps the choice; "as the desktop" forgets it', async () => {
    const { settings } = nativeSide();
    const app = await section('Language and startup');
    const language = within(app).getByLabelText('Language') as HTMLSelectElement;
    await waitFor(() => expect(language.disabled).toBe(false));
    expect(language.value).toBe('system');
    fireEvent.change(language, { target: { value: 'de-DE' } });
    expect(await screen.findByRole('heading', { name: 'Einstellungen', level: 1 })).toBeTruthy();
    expect(settings.get('ui.language')).toBe('de-DE');
    fireEvent.change(language, { target: { value: 'system' } });
    expect(await screen.findByRole('heading', { name: 'Settings', level: 1 })).toBeTruthy();
    expect(settings.get('ui.language')).toBeNull();
  });

  it('keeps the language when the choice cannot be stored', async () => {
    nativeSide({ settings_set: fail('store.db', 'disk full') });
    const app = await section('Language and startup');
    const language = within(app).getByLabelText('Language') as HTMLSelectElement;
    await waitFor(() => expect(language.disabled).toBe(false));
    fireEvent.change(language, { target: { value: 'ja-JP' } });
    expect((await within(app).findByRole('alert')).textContent).toBe(
      'The setting could not be saved. Please try again.',
    );
    expect(locale.value).toBe('en-US');
    expect(screen.getByRole('heading', { name: 'Settings', level: 1 })).toBeTruthy();
  });

  it('starts at login as the desktop has it afterwards, and shows the version', async () => {
    let enabled = false;
    const { bridge } = nativeSide({
      'plugin:autostart|is_enabled': () => enabled,
      'plugin:autostart|enable': () => {
        enabled = true;
        return null;
      },
      'plugin:autostart|disable': fail('autostart.io', 'permission denied'),
    });
    const app = await section('Language and startup');
    expect(await within(app).findByText('Ostrel 1.4.2')).toBeTruthy();
    const atLogin = within(app).getByLabelText('Start Ostrel when I log in') as HTMLInputElement;
    await waitFor(() => expect(atLogin.disabled).toBe(false));
    fireEvent.click(atLogin);
    await waitFor(() => expect(atLogin.checked).toBe(true));
    expect(bridge.callsOf('plugin:autostart|enable')).toHaveLength(1);
    fireEvent.click(atLogin);
    expect((await within(app).findByRole('alert')).textContent).toContain('The details are in the log.');
    await waitFor(() => expect(atLogin.checked).toBe(true));
  });

  it('switches a built-in program off and keeps the programs the user added whole', async () => {
    const { settings } = nativeSide(
      {},
      { 'meeting.apps': { disabled: [], custom: [{ id: 'custom.mytalk', name: 'My talk', process: 'MyTalk.bin' }] } },
    );
    const meetings = await section('Meetings');
    const talkroom = (await within(meetings).findByLabelText('TalkRoom')) as HTMLInputElement;
    expect(
      within(meetings)
        .getByLabelText(/Web Browser/)
        .closest('li')?.textContent,
    ).toContain('browser');
    expect(within(meetings).getByRole('button', { name: 'Remove My talk' })).toBeTruthy();
    fireEvent.click(talkroom);
    await waitFor(() =>
      expect(settings.get('meeting.apps')).toEqual({
        disabled: ['talkroom'],
        custom: [{ id: 'custom.mytalk', name: 'My talk', process: 'MyTalk.bin' }],
      }),
    );
  });

  it.each([
    ['no name', '', 'zoomish', /Give both a name to show and the program’s name/],
    ['no program', 'Zoomish', '   ', /Give both a name to show and the program’s name/],
    ['a program already added', 'Again', 'CHATTER', /“CHATTER” is in the list already/],
  ])('refuses to add a program with %s and changes nothing', async (_, name, process, text) => {
    const { bridge } = nativeSide();
    const meetings = await section('Meetings');
    await within(meetings).findByLabelText('TalkRoom');
    fireEvent.click(within(meetings).getByRole('button', { name: 'Show running programs' }));
    fireEvent.click(await within(meetings).findByRole('button', { name: 'Add chatter' }));
    await within(meetings).findByRole('button', { name: 'Remove chatter' });
    const calls = bridge.callsOf('meeting_set_apps').length;
    fireEvent.input(within(meetings).getByLabelText('Name to show'), { target: { value: name } });
    fireEvent.input(within(meetings).getByLabelText(/Program name/), { target: { value: process } });
    fireEvent.click(within(meetings).getByRole('button', { name: 'Add' }));
    expect((await within(meetings).findByRole('alert')).textContent).toMatch(text);
    expect(bridge.callsOf('meeting_set_apps')).toHaveLength(calls);
  });

  it('adds a program of its own and a running one, removes it, and keeps the list when the native side refuses', async () => {
    const { bridge, settings } = nativeSide();
    const meetings = await section('Meetings');
    await within(meetings).findByLabelText('TalkRoom');
    fireEvent.input(within(meetings).getByLabelText('Name to show'), { target: { value: ' Team call ' } });
    fireEvent.input(within(meetings).getByLabelText(/Program name/), { target: { value: 'teamcall' } });
    fireEvent.click(within(meetings).getByRole('button', { name: 'Add' }));
    await within(meetings).findByRole('button', { name: 'Remove Team call' });
    expect((within(meetings).getByLabelText('Name to show') as HTMLInputElement).value).toBe('');

    fireEvent.click(within(meetings).getByRole('button', { name: 'Show running programs' }));
    const running = await within(meetings).findByRole('list', { name: 'Running programs' });
    expect(within(running).getByText('uses the microphone').closest('li')?.textContent).toContain('chatter');
    fireEvent.click(within(running).getByRole('button', { name: 'Add chatter' }));
    await within(meetings).findByRole('button', { name: 'Remove chatter' });
    expect(settings.get('meeting.apps')).toEqual({
      disabled: [],
      custom: [
        { id: 'custom.teamcall', name: 'Team call', process: 'teamcall' },
        { id: 'custom.chatter', name: 'chatter', process: 'chatter' },
      ],
    });

    fireEvent.click(within(meetings).getByRole('button', { name: 'Remove Team call' }));
    await waitFor(() => expect(within(meetings).queryByRole('button', { name: 'Remove Team call' })).toBeNull());
    bridge.on('meeting_set_apps', fail('store.db', 'disk full'));
    fireEvent.click(within(meetings).getByRole('button', { name: 'Remove chatter' }));
    expect((await within(meetings).findByRole('alert')).textContent).toContain('could not be read or written');
    expect(within(meetings).getByRole('button', { name: 'Remove chatter' })).toBeTruthy();
  });
});

describe('transcription mode', () => {
  it('reads "manual" while unset and keeps the choice under transcription.mode', async () => {
    const { settings } = nativeSide();
    const manual = (await screen.findByLabelText('Only when I ask for it on a recording')) as HTMLInputElement;
    await waitFor(() => expect(manual.checked).toBe(true));
    fireEvent.click(screen.getByLabelText('Automatically after each recording is saved'));
    await waitFor(() => expect(settings.get('transcription.mode')).toBe('auto'));
    cleanup();
    nativeSide({}, { 'transcription.mode': 'auto' });
    const auto = (await screen.findByLabelText('Automatically after each recording is saved')) as HTMLInputElement;
    await waitFor(() => expect(auto.checked).toBe(true));
  });
});
