// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Recording } from '../../native/types';
import { installBridge } from '../../testing/scriptedBridge';
import { answer, fail } from '../testing/answers';
import { Route, Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { followRecording } from '../../state/recording';
import RecordingsScreen from './RecordingsScreen';

function showAt(path = '/recordings') {
  const location = memoryLocation({ path, record: true });
  render(
    <Router hook={location.hook}>
      <Route path="/recordings/:id?">{(params) => <RecordingsScreen params={params} />}</Route>
    </Router>,
  );
  return location;
}

function recording(id: string, patch: Partial<Recording> = {}): Recording {
  return {
    id,
    title: `Meeting ${id}`,
    mode: 'both',
    status: 'ready',
    startedAt: Date.UTC(2026, 11, 15, 9, 7),
    endedAt: Date.UTC(2026, 11, 15, 9, 8),
    durationMs: 65_000,
    dir: `/data/recordings/${id}`,
    mixedPath: `/data/recordings/${id}/mixed.wav`,
    sizeBytes: 2_000_000,
    error: null,
    tracks: [],
    folderId: null,
    ...patch,
  };
}

const folders = [
  {
    kind: 'folder',
    id: 'f-sales',
    parentId: null,
    title: 'Sales',
    payload: {},
    remoteUpdatedAt: 1,
    body: null,
    syncedAt: 1,
    locallyDeleted: false,
  },
  {
    kind: 'folder',
    id: 'f-old',
    parentId: null,
    title: 'Gone',
    payload: {},
    remoteUpdatedAt: 1,
    body: null,
    syncedAt: 1,
    locallyDeleted: true,
  },
];

// A library the scripted commands change, as the native side would.
function library(list: Recording[], overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const rows = [...list];
  const bridge = installBridge({
    recordings_list: () => rows.map((r) => ({ ...r })),
    cache_list: answer(folders),
    recordings_rename: ({ id, title }) => {
      rows.find((r) => r.id === id)!.title = title as string;
      return null;
    },
    recordings_set_folder: ({ id, folderId }) => {
      rows.find((r) => r.id === id)!.folderId = folderId as string | null;
      return null;
    },
    recordings_reveal: answer(null),
    recordings_delete: ({ id }) => {
      rows.splice(
        rows.findIndex((r) => r.id === id),
        1,
      );
      return null;
    },
    ...overrides,
  });
  return { bridge, rows };
}

async function open(title: string) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  fireEvent.click(await screen.findByRole('button', { name: new RegExp(escaped) }));
  return screen.findByRole('article', { name: title });
}

afterEach(cleanup);

describe('RecordingsScreen', () => {
  it('counts the time of the recording in progress in its row', async () => {
    const live = recording('live', {
      status: 'recording',
      startedAt: Date.now() - 75_000,
      endedAt: null,
      durationMs: null,
      mixedPath: null,
    });
    const { bridge } = library([live, recording('old')], { recordings_get: ({ id }) => (id === 'live' ? live : null) });
    const stop = followRecording();
    showAt();
    const row = () => screen.getByRole('button', { name: /Meeting live/ });
    bridge.emit('recording://state', { sessionId: 'live', type: 'state', state: 'recording' });
    await waitFor(() => expect(row().textContent).toMatch(/· 01:1\d/));
    expect(screen.getByRole('button', { name: /Meeting old/ }).textContent).toContain('· 01:05');
    stop();
  });

  it('says what to do when there is nothing yet, and retries a failed load', async () => {
    let calls = 0;
    library([], { recordings_list: () => (++calls === 1 ? fail('store.db', 'database is locked')() : []) });
    showAt();
    expect((await screen.findByRole('alert')).textContent).toContain('could not be read or written');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('No recordings yet');
    expect(screen.getByText(/Start one on the Record screen/)).toBeTruthy();
  });

  it('lists titles as text and plays a ready recording over the asset scheme', async () => {
    library([
      recording('a1', { title: '<img src=x onerror=alert(1)>' }),
      recording('b2', { status: 'failed', mixedPath: null, error: '数据库错误:database or disk is full' }),
    ]);
    showAt();
    const detail = await open('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
    // the row's length, before the file is read
    expect(within(detail).getByRole('group', { name: 'Play the recording' }).textContent).toBe('00:0001:05');
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue();
    fireEvent.click(within(detail).getByRole('button', { name: 'Play' }));
    expect(detail.querySelector('audio')?.getAttribute('src')).toBe('asset://localhost/data/recordings/a1/mixed.wav');

    const failed = await open('Meeting b2');
    expect(within(failed).getByText('The disk is full. Free some space and try again.')).toBeTruthy();
    expect(failed.querySelector('audio')).toBeNull();
  });

  it.each([
    ['the tray', 'finished'],
    ['another window', 'row'],
  ])('shows a recording as saved once a stop through %s saved it', async (_, told) => {
    const { bridge, rows } = library([recording('a1', { status: 'recording', durationMs: null, mixedPath: null })], {
      recordings_get: ({ id }) => rows.find((r) => r.id === id) ?? null,
    });
    const stop = followRecording();
    try {
      showAt();
      expect((await screen.findByRole('button', { name: /Meeting a1/ })).textContent).toContain('recording');
      const state = (value: string) =>
        bridge.emit('recording://state', { sessionId: 'a1', type: 'state', state: value });
      ['recording', 'stopping', 'idle'].forEach(state);
      rows[0] = recording('a1', { durationMs: 4_000 });
      if (told === 'finished') bridge.emit('recording://finished', rows[0]);
      await waitFor(() =>
        expect(screen.getByRole('button', { name: /Meeting a1/ }).textContent).not.toContain('recording'),
      );
      expect(screen.getByRole('button', { name: /Meeting a1/ }).textContent).toContain('00:04');
    } finally {
      stop();
    }
  });

  it('keeps the chosen recording in the path, so a reload shows it again', async () => {
    library([recording('a1'), recording('b2')]);
    const location = showAt('/recordings/b2');
    await screen.findByRole('article', { name: 'Meeting b2' });
    fireEvent.click(screen.getByRole('button', { name: /Meeting a1/ }));
    await screen.findByRole('article', { name: 'Meeting a1' });
    expect(location.history?.at(-1)).toBe('/recordings/a1');
  });

  it('renames with the trimmed title and files into a folder from the replica', async () => {
    const { bridge, rows } = library([recording('a1')]);
    showAt();
    const detail = await open('Meeting a1');
    fireEvent.input(within(detail).getByLabelText('Title'), { target: { value: '  Weekly sync  ' } });
    fireEvent.click(within(detail).getByRole('button', { name: 'Rename' }));
    await screen.findByRole('button', { name: /Weekly sync/ });
    expect(bridge.callsOf('recordings_rename')).toEqual([{ id: 'a1', title: 'Weekly sync' }]);

    const folder = within(screen.getByRole('article')).getByLabelText('Folder') as HTMLSelectElement;
    expect(within(folder).queryByText('Gone')).toBeNull(); // deleted locally
    fireEvent.change(folder, { target: { value: 'f-sales' } });
    await waitFor(() => expect(rows[0].folderId).toBe('f-sales'));
    fireEvent.change(within(screen.getByRole('article')).getByLabelText('Folder'), { target: { value: '' } });
    await waitFor(() =>
      expect(bridge.callsOf('recordings_set_folder')).toEqual([
        { id: 'a1', folderId: 'f-sales' },
        { id: 'a1', folderId: null },
      ]),
    );
  });

  it.each([
    ['empty', ''],
    ['blank', '    '],
    ['201 characters', '会'.repeat(201)],
    ['500 characters', 'x'.repeat(500)],
  ])('refuses a %s title with a message and changes nothing', async (_, title) => {
    const { bridge } = library([recording('a1')]);
    showAt();
    const detail = await open('Meeting a1');
    fireEvent.input(within(detail).getByLabelText('Title'), { target: { value: title } });
    fireEvent.click(within(detail).getByRole('button', { name: 'Rename' }));
    expect((await within(detail).findByRole('alert')).textContent).toContain('between 1 and 200 characters');
    expect(bridge.callsOf('recordings_rename')).toEqual([]);
  });

  it('deletes only after the confirmation and says why a running recording stays', async () => {
    const { bridge } = library([recording('a1'), recording('b2')]);
    showAt();
    let detail = await open('Meeting a1');
    fireEvent.click(within(detail).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.click(within(detail).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('“Meeting a1”');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: /Meeting a1/ })).toBeNull());
    expect(bridge.callsOf('recordings_delete')).toEqual([{ id: 'a1' }]);

    bridge.on('recordings_delete', fail('recording.in_progress', '正在录制,不能删除'));
    detail = await open('Meeting b2');
    fireEvent.click(within(detail).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect((await within(detail).findByRole('alert')).textContent).toContain('cannot be deleted');
    expect(screen.getByRole('button', { name: /Meeting b2/ })).toBeTruthy();
  });

  it('imports the chosen file with progress and opens the new recording', async () => {
    let finish: (r: Recording) => void = () => {};
    const { bridge, rows } = library([recording('old')], {
      'plugin:dialog|open': answer('/home/ann/Talk #3.m4a'),
      media_import_file: () => new Promise<Recording>((resolve) => (finish = resolve)),
    });
    showAt();
    await screen.findByRole('button', { name: /Meeting old/ });
    fireEvent.click(screen.getByRole('button', { name: 'Import file…' }));
    const bar = await screen.findByRole('progressbar');
    bridge.emit('media://progress', { taskId: 'new-id', phase: 'import', ratio: 0.42 });
    await waitFor(() => expect(bar.getAttribute('aria-valuenow')).toBe('42'));
    expect(bridge.callsOf('media_import_file')).toEqual([{ path: '/home/ann/Talk #3.m4a' }]);
    const made = recording('new-id', { mode: 'import', title: 'Talk #3' });
    rows.push(made);
    finish(made);
    await screen.findByRole('article', { name: 'Talk #3' });
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(screen.getByText('Imported “Talk #3”.')).toBeTruthy();

    // the notice is about the imported recording and goes when another one is shown
    await open('Meeting old');
    expect(screen.queryByText('Imported “Talk #3”.')).toBeNull();
  });

  it.each([
    [
      'a recording not yet transcoded',
      { mixedPath: '/data/recordings/w/mixed.wav' },
      'Kept on this computer as an uncompressed WAV file.',
    ],
    [
      'an import after its transcode',
      { mode: 'import', mixedPath: '/data/recordings/w/upload.mp3', sizeBytes: 282_624 },
      'Kept on this computer as a compact 32 kbit/s MP3, the copy that is uploaded; the larger WAV it was made from is gone. The file you imported stays where it was.',
    ],
  ] as const)('says what is kept of %s', async (_, patch, text) => {
    library([recording('w', patch as Partial<Recording>)]);
    showAt('/recordings/w');
    const detail = await screen.findByRole('article', { name: 'Meeting w' });
    expect(within(detail).getByText(text)).toBeTruthy();
  });

  it('finds a recording by title as typed and orders by date or length', async () => {
    const long = 'Quarterly planning with every team '.repeat(6).trim();
    library([
      recording('a', { title: 'Standup', startedAt: 3, durationMs: 60_000 }),
      recording('b', { title: long, startedAt: 2, durationMs: 3_600_000 }),
      recording('c', { title: 'Standup notes', startedAt: 1, durationMs: 600_000 }),
    ]);
    showAt();
    const rowTitles = () =>
      within(screen.getByRole('list', { name: 'Recordings' }))
        .queryAllByRole('button')
        .map((b) => b.getAttribute('title'));
    await waitFor(() => expect(rowTitles()).toEqual(['Standup', long, 'Standup notes']));
    fireEvent.change(screen.getByRole('combobox', { name: 'Order' }), { target: { value: 'longest' } });
    expect(rowTitles()).toEqual([long, 'Standup notes', 'Standup']);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Find by title' }), { target: { value: 'STANDUP' } });
    expect(rowTitles()).toEqual(['Standup notes', 'Standup']);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Find by title' }), { target: { value: 'retro' } });
    expect(screen.getByText("No recording's title holds “retro”.")).toBeTruthy();
  });

  it.each([
    ['a file that is not media', 'media.decode_failed', /holds no sound Ostrel can read/],
    ['a file ffmpeg refuses', 'media.run', /holds no sound Ostrel can read/],
    ['a file that cannot be read', 'media.io', /could not be read/],
    ['another failure', 'store.db', /data on this computer could not be read or written/],
  ])('says so for %s and adds nothing', async (_, code, text) => {
    const { bridge } = library([], {
      'plugin:dialog|open': answer('/home/ann/notes.txt'),
      media_import_file: fail(code),
    });
    showAt();
    await screen.findByText('No recordings yet');
    fireEvent.click(screen.getByRole('button', { name: 'Import file…' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(text);
    expect(screen.getByText('No recordings yet')).toBeTruthy();
    expect(bridge.callsOf('media_import_file')).toHaveLength(1);
  });

  it('drops an import error once a later action of the screen succeeded', async () => {
    library([recording('a1')], {
      'plugin:dialog|open': answer('/home/ann/notes.txt'),
      media_import_file: fail('media.io'),
    });
    showAt();
    fireEvent.click(await screen.findByRole('button', { name: 'Import file…' }));
    await screen.findByText(/could not be read/);
    const detail = await open('Meeting a1');
    fireEvent.input(within(detail).getByLabelText('Title'), { target: { value: 'Weekly sync' } });
    fireEvent.click(within(detail).getByRole('button', { name: 'Rename' }));
    await screen.findByText('Renamed.');
    await waitFor(() => expect(screen.queryByText(/could not be read/)).toBeNull());
  });

  it('asks for the transcription of a ready recording, and for ffmpeg first when there is none', async () => {
    let ffmpeg: { path: string } | null = null;
    const { bridge } = library([recording('a1'), recording('b2', { status: 'recording' })], {
      media_ffmpeg_status: () => ({ location: ffmpeg }),
      settings_set: answer(null),
      upload_enqueue: answer(null),
      shell_log: answer(null),
    });
    showAt();
    let detail = await open('Meeting a1');
    fireEvent.click(within(detail).getByRole('button', { name: 'Transcribe' }));
    await waitFor(() => expect(bridge.callsOf('media_ffmpeg_status')).toHaveLength(1));
    expect(bridge.callsOf('upload_enqueue')).toEqual([]);
    ffmpeg = { path: '/usr/bin/ffmpeg' };
    fireEvent.click(within(detail).getByRole('button', { name: 'Transcribe' }));
    await screen.findByText(/Queued for transcription/);
    expect(bridge.callsOf('upload_enqueue')).toEqual([{ recordingId: 'a1' }]);
    expect(bridge.callsOf('settings_set')[0]).toMatchObject({ key: 'transcription.pending.a1' });
    detail = await open('Meeting b2');
    expect(within(detail).queryByRole('button', { name: 'Transcribe' })).toBeNull();
  });

  it('asks for one audio or video file and imports the path the dialog gives, in either form', async () => {
    const { bridge } = library([], {
      'plugin:dialog|open': answer(['/home/ann/a.wav']),
      media_import_file: fail('media.io'),
    });
    showAt();
    fireEvent.click(await screen.findByRole('button', { name: 'Import file…' }));
    await screen.findByRole('alert');
    expect(bridge.callsOf('media_import_file')).toEqual([{ path: '/home/ann/a.wav' }]);
    const [{ options }] = bridge.callsOf('plugin:dialog|open') as [
      { options: { multiple: boolean; directory: boolean; filters: { name: string; extensions: string[] }[] } },
    ];
    expect(options).toMatchObject({ multiple: false, directory: false, filters: [{ name: 'Audio and video' }] });
    expect(options.filters[0].extensions).toEqual(expect.arrayContaining(['wav', 'mp3', 'm4a', 'mp4']));
  });

  it.each([
    ['the dialog is cancelled', answer(null), null],
    ['no path comes back', answer([]), null],
    [
      'this build has no file dialog',
      fail('unavailable', 'plugin:dialog|open is unavailable: this build has no file dialog layer'),
      /cannot show a file chooser/,
    ],
    [
      'the command is missing',
      () => Promise.reject('Command plugin:dialog|open not found'),
      /cannot show a file chooser/,
    ],
  ])('imports nothing when %s', async (_, dialog, text) => {
    const { bridge } = library([], { 'plugin:dialog|open': dialog });
    showAt();
    await screen.findByText('No recordings yet');
    fireEvent.click(screen.getByRole('button', { name: 'Import file…' }));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|open')).toHaveLength(1));
    if (text) expect((await screen.findByRole('alert')).textContent).toMatch(text);
    else expect(screen.queryByRole('alert')).toBeNull();
    expect(bridge.callsOf('media_import_file')).toEqual([]);
  });

  it('frees the space of source tracks after asking', async () => {
    const { bridge } = library([recording('a1')], {
      recordings_clear_tracks: answer({ recordings: 2, freedBytes: 3 * 1024 * 1024 }),
    });
    showAt();
    fireEvent.click(await screen.findByRole('button', { name: 'Free disk space' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete tracks' }));
    await screen.findByText('Freed 3.0 MiB from 2 recordings.');
    expect(bridge.callsOf('recordings_clear_tracks')).toHaveLength(1);
  });
});
