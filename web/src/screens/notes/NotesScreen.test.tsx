// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Route, Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import type { Hit, ReplicaEntry } from '../../native/types';
import { installBridge } from '../../testing/scriptedBridge';
import { answer, fail } from '../testing/answers';
import NotesScreen from './NotesScreen';
import { MAX_QUERY_CHARS } from './liveSearch';

function note(id: string, title: string, body: string | null, updated: number, deleted = false): ReplicaEntry {
  return {
    kind: 'note',
    id,
    parentId: null,
    title,
    payload: {},
    remoteUpdatedAt: updated,
    body,
    syncedAt: updated,
    locallyDeleted: deleted,
  };
}

const notes = [
  note('n1', 'Weekly sync', 'We agreed to <script>ship</script> on Friday.', 100),
  note('n2', 'Budget review', null, 300),
  note('n3', 'Dropped one', 'gone', 200, true),
];

function showAt(path = '/notes') {
  const location = memoryLocation({ path, record: true });
  render(
    <Router hook={location.hook}>
      <Route path="/notes/:id?">{(params) => <NotesScreen params={params} />}</Route>
    </Router>,
  );
  return location;
}

// The service's answer to the audio address request.
function audioAddress(status = 200) {
  return {
    'plugin:http|fetch': answer(7),
    'plugin:http|fetch_send': answer({
      status,
      statusText: '',
      url: '',
      headers: [['Content-Type', 'application/json']],
      rid: 7,
    }),
    'plugin:http|fetch_read_body': answer({
      data: btoa(status === 200 ? '{"url":"https://files.test/n2.mp3?sig=1"}' : 'oops'),
      done: true,
    }),
    'plugin:http|fetch_cancel': answer(null),
  };
}

function replica(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installBridge({
    cache_list: answer(notes),
    cache_get: ({ id }) => notes.find((n) => n.id === id) ?? null,
    audio_cache_lookup: ({ fileId }) => (fileId === 'n1' ? '/data/audio-cache/n1.mp3' : null),
    outbox_list_failed: answer([]),
    search_query: answer([]),
    ...overrides,
  });
}

const titles = () =>
  within(screen.getByRole('list', { name: /Notes|Search results/ }))
    .getAllByRole('button')
    .map((b) => b.textContent);

afterEach(cleanup);

describe('NotesScreen', () => {
  it('lists the notes kept offline, newest first, and opens one with its text and audio', async () => {
    replica();
    const location = showAt();
    await screen.findByRole('button', { name: 'Budget review' });
    expect(titles()).toEqual(['Budget review', 'Weekly sync']);
    fireEvent.click(screen.getByRole('button', { name: 'Weekly sync' }));
    const view = await screen.findByRole('article', { name: 'Weekly sync' });
    expect(location.history?.at(-1)).toBe('/notes/n1');
    expect(view.textContent).toContain('We agreed to <script>ship</script> on Friday.');
    expect(view.querySelector('script')).toBeNull();
    await waitFor(() =>
      expect(view.querySelector('audio')?.getAttribute('src')).toBe('asset://localhost/data/audio-cache/n1.mp3'),
    );

    fireEvent.click(screen.getByRole('button', { name: 'Budget review' }));
    const bare = await screen.findByRole('article', { name: 'Budget review' });
    expect(bare.textContent).toContain('This note has no text yet.');
  });

  it('downloads audio that is not on this computer, showing that it is under way, then plays it', async () => {
    let cached: string | null = null;
    let finish = () => {};
    const bridge = replica({
      ...audioAddress(),
      audio_cache_lookup: () => cached,
      audio_cache_fetch: () =>
        new Promise((resolve) => {
          finish = () => {
            cached = '/data/audio/n2.mp3';
            resolve(null);
          };
        }),
    });
    showAt('/notes/n2');
    const progress = await screen.findByRole('progressbar', { name: 'Downloading the note’s audio…' });
    expect(bridge.callsOf('audio_cache_fetch')).toEqual([{ fileId: 'n2', url: 'https://files.test/n2.mp3?sig=1' }]);
    finish();
    await waitFor(() => expect(progress.isConnected).toBe(false));
    const view = screen.getByRole('article', { name: 'Budget review' });
    await waitFor(() =>
      expect(view.querySelector('audio')?.getAttribute('src')).toBe('asset://localhost/data/audio/n2.mp3'),
    );
  });

  it.each([
    [
      'the download fails',
      audioAddress(),
      fail('audio_cache.download_failed', 'HTTP 403'),
      /could not be downloaded\. Check the connection/,
    ],
    [
      'the service has a problem',
      audioAddress(500),
      answer(null),
      /could not be fetched\. The service had a problem \(500\)/,
    ],
    ['the cache does not keep it', audioAddress(), answer(null), /larger than the offline audio limit/],
  ])('says so when %s, and tries again on request', async (_, service, fetch, text) => {
    const bridge = replica({ ...service, audio_cache_lookup: answer(null), audio_cache_fetch: fetch });
    showAt('/notes/n2');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(text);
    expect(screen.getByRole('article', { name: 'Budget review' }).querySelector('audio')).toBeNull();
    const lookups = bridge.callsOf('audio_cache_lookup').length;
    bridge.on('audio_cache_lookup', answer('/data/audio/n2.mp3'));
    fireEvent.click(within(alert).getByRole('button', { name: 'Try again' }));
    await waitFor(() =>
      expect(screen.getByRole('article', { name: 'Budget review' }).querySelector('audio')).toBeTruthy(),
    );
    expect(bridge.callsOf('audio_cache_lookup').length).toBe(lookups + 1);
  });

  it.each([
    ['nobody is signed in', fail('offline.no_user', '尚未登录,离线副本不可用'), 'Sign in to see your notes'],
    ['there are no notes', answer([]), 'No notes yet'],
  ])('says what to do when %s', async (_, cacheList, heading) => {
    replica({ cache_list: cacheList });
    showAt();
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
  });

  it('sends a long pasted text cut to a sane length', async () => {
    const bridge = replica();
    showAt();
    const box = await screen.findByRole('searchbox', { name: 'Search notes' });
    fireEvent.input(box, { target: { value: '😀'.repeat(60_000) } });
    await waitFor(() => expect(bridge.callsOf('search_query')).toHaveLength(1));
    expect(bridge.callsOf('search_query')[0].query).toBe('😀'.repeat(MAX_QUERY_CHARS));
  });

  it('searches as you type and never lets an older answer replace a newer one', async () => {
    const waiting = new Map<string, (hits: Hit[]) => void>();
    const bridge = replica({
      search_query: ({ query }) => new Promise((resolve) => waiting.set(query as string, resolve)),
    });
    showAt();
    const box = await screen.findByRole('searchbox', { name: 'Search notes' });
    fireEvent.input(box, { target: { value: 'f' } });
    fireEvent.input(box, { target: { value: 'fr' } });
    await waitFor(() => expect(bridge.callsOf('search_query')).toEqual([{ query: 'fr', limit: 50 }]));
    fireEvent.input(box, { target: { value: 'fri ' } });
    await waitFor(() =>
      expect(bridge.callsOf('search_query')).toEqual([
        { query: 'fr', limit: 50 },
        { query: 'fri', limit: 50 },
      ]),
    );

    waiting.get('fri')!([{ kind: 'note', id: 'n1', title: 'Weekly sync', snippet: '…ship on Friday.' }]);
    await screen.findByText('…ship on Friday.');
    waiting.get('fr')!([{ kind: 'note', id: 'n2', title: 'Budget review', snippet: 'from France' }]);
    await new Promise((r) => setTimeout(r, 20));
    expect(titles()).toEqual(['Weekly sync…ship on Friday.']);

    fireEvent.input(box, { target: { value: 'zzz' } });
    await waitFor(() => expect(waiting.has('zzz')).toBe(true));
    waiting.get('zzz')!([]);
    await screen.findByText('No note mentions “zzz”.');
    fireEvent.input(box, { target: { value: '' } });
    await waitFor(() => expect(titles()).toEqual(['Budget review', 'Weekly sync']));
  });

  it('sends a refused change again, and drops one only after asking', async () => {
    let failed = [
      {
        seq: 7,
        kind: 'http',
        targetId: '/api/files/n1',
        op: 'http',
        payload: { method: 'patch', url: '/api/files/n1', data: { title: 'X' } },
        state: 'failed',
        attempts: 3,
        lastError: 'HTTP 409',
        createdAt: 1,
        nextAttemptAt: 1,
      },
      {
        seq: 9,
        kind: 'http',
        targetId: '/api/folders/f1',
        op: 'http',
        payload: null,
        state: 'failed',
        attempts: 1,
        lastError: null,
        createdAt: 2,
        nextAttemptAt: 2,
      },
    ];
    const drop = (seq: unknown) => (failed = failed.filter((i) => i.seq !== seq));
    const bridge = replica({
      outbox_list_failed: () => failed,
      outbox_retry_failed: ({ seq }) => drop(seq) && null,
      outbox_discard: ({ seq }) => drop(seq) && null,
    });
    showAt();
    const pending = await screen.findByRole('region', { name: 'Changes not sent (2)' });
    expect(pending.textContent).toContain('PATCH /api/files/n1');
    expect(pending.textContent).toContain('HTTP 409');
    fireEvent.click(within(pending).getAllByRole('button', { name: 'Send again' })[0]);
    await screen.findByRole('region', { name: 'Changes not sent (1)' });
    expect(bridge.callsOf('outbox_retry_failed')).toEqual([{ seq: 7 }]);

    fireEvent.click(screen.getByRole('button', { name: 'Drop' }));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('/api/folders/f1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('outbox_discard')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Drop' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Drop' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: /Changes not sent/ })).toBeNull());
    expect(bridge.callsOf('outbox_discard')).toEqual([{ seq: 9 }]);
  });
});
