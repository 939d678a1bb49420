// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { elapsedMs } from './level';
import { applyToRecording, followRecording, recording, SETTLE_POLL_MS } from './recording';

const ID = '3a4b5c6d-0000-4e4e-8f8f-0123456789ab';
const LATER = '3a4b5c6d-1111-4e4e-8f8f-0123456789ab';
const state = (sessionId: string, value: string) => ({ sessionId, type: 'state', state: value });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let stop: (() => void) | null = null;
function follow(startedAt = 0, status: () => string = () => 'recording'): ScriptedBridge {
  const bridge = installBridge({ recordings_get: ({ id }) => ({ id, title: 'Standup', startedAt, status: status() }) });
  stop = followRecording();
  return bridge;
}

// A page loading again in the same window, or another window of the application: the
// storage stays, the page's state begins anew.
function reload(startedAt = 0): ScriptedBridge {
  stop?.();
  return follow(startedAt);
}

afterEach(() => {
  stop?.();
  stop = null;
  localStorage.clear();
  vi.useRealTimers();
});

describe('the application-wide recording', () => {
  it('follows a recording it started through every state, whichever screen listens', async () => {
    const bridge = follow();
    bridge.emit('recording://state', state(ID, 'starting'));
    bridge.emit('recording://state', state(ID, 'recording'));
    applyToRecording({ type: 'started', id: ID, now: Date.now() });
    bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'mic', rms: 0.1, peak: 0.2 });
    expect(recording.value).toMatchObject({ id: ID, state: 'recording', timing: 'followed' });
    expect(recording.value.levels.mic?.level).toBeCloseTo(0.4);
    await flush();
    expect(bridge.callsOf('recordings_get')).toEqual([]);
  });

  it('joins a recording that runs when the window loads and counts from its start', async () => {
    const startedAt = Date.now() - 95_000;
    const bridge = follow(startedAt);
    // the native side's resend to a page that loaded mid-recording
    bridge.emit('recording://state', state(ID, 'recording'));
    expect(recording.value.timing).toBe('joining');
    await flush();
    expect(bridge.callsOf('recordings_get')).toEqual([{ id: ID }]);
    expect(recording.value.timing).toBe('fromStart');
    expect(elapsedMs(recording.value.clock, Date.now())).toBeGreaterThanOrEqual(95_000);
    // a repeated resend changes nothing
    bridge.emit('recording://state', state(ID, 'recording'));
    await flush();
    expect(bridge.callsOf('recordings_get')).toHaveLength(1);
    expect(elapsedMs(recording.value.clock, Date.now())).toBeGreaterThanOrEqual(95_000);
  });

  it('joins a paused recording with its clock standing', async () => {
    const bridge = follow(Date.now() - 30_000);
    bridge.emit('recording://state', state(ID, 'paused'));
    await flush();
    const at = elapsedMs(recording.value.clock, Date.now());
    expect(at).toBeGreaterThanOrEqual(30_000);
    expect(elapsedMs(recording.value.clock, Date.now() + 60_000)).toBe(at);
  });

  // What the windows that followed the recording saw before this one joined: each step
  // is a state event, or a number of milliseconds passing.
  it.each<[string, (string | number)[], string, number]>([
    ['a paused recording after a reload', ['starting', 'recording', 4_000, 'paused', 30_000], 'paused', 4_000],
    [
      'a recording resumed after a pause',
      ['starting', 'recording', 3_000, 'paused', 20_000, 'recording', 2_000],
      'recording',
      5_000,
    ],
    [
      'a recording paused twice',
      ['starting', 'recording', 1_000, 'paused', 9_000, 'recording', 1_000, 'paused', 5_000],
      'paused',
      2_000,
    ],
  ])(
    'a window that joins %s shows its active time, the same as the window that followed it',
    async (_, before, joins, active) => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const startedAt = Date.now();
      const following = follow(startedAt);
      for (const step of before) {
        if (typeof step === 'number') vi.setSystemTime(Date.now() + step);
        else following.emit('recording://state', state(ID, step));
      }
      expect(elapsedMs(recording.value.clock, Date.now())).toBe(active);

      const joining = reload(startedAt);
      joining.emit('recording://state', state(ID, joins));
      await flush();
      expect(recording.value).toMatchObject({ id: ID, state: joins, timing: 'followed' });
      expect(elapsedMs(recording.value.clock, Date.now())).toBe(active);
      expect(joining.callsOf('recordings_get')).toEqual([]);
      vi.setSystemTime(Date.now() + 10_000);
      expect(elapsedMs(recording.value.clock, Date.now())).toBe(joins === 'paused' ? active : active + 10_000);
    },
  );

  it.each([
    ['another recording', JSON.stringify({ id: LATER, runningSince: null, bankedMs: 1_000 })],
    ['no JSON', '{"id":'],
    ['a negative time', JSON.stringify({ id: ID, runningSince: null, bankedMs: -5 })],
    ['no time', JSON.stringify({ id: ID, runningSince: 'soon', bankedMs: 1_000 })],
  ])('counts from the start time when the shared clock is of %s', async (_, stored) => {
    localStorage.setItem('ostrel.recording.clock', stored);
    const bridge = follow(Date.now() - 30_000);
    bridge.emit('recording://state', state(ID, 'paused'));
    await flush();
    expect(bridge.callsOf('recordings_get')).toEqual([{ id: ID }]);
    expect(recording.value.timing).toBe('fromStart');
    expect(elapsedMs(recording.value.clock, Date.now())).toBeGreaterThanOrEqual(30_000);
  });

  it('takes a clock that another window shares later over one counted from the start', async () => {
    const bridge = follow(Date.now() - 30_000);
    bridge.emit('recording://state', state(ID, 'paused'));
    await flush();
    expect(recording.value.timing).toBe('fromStart');
    const share = (id: string, bankedMs: number) =>
      window.dispatchEvent(
        new StorageEvent('storage', {
          key: 'ostrel.recording.clock',
          newValue: JSON.stringify({ id, runningSince: null, bankedMs }),
        }),
      );
    share(LATER, 1_000);
    expect(recording.value.timing).toBe('fromStart');
    share(ID, 12_000);
    expect(recording.value.timing).toBe('followed');
    expect(elapsedMs(recording.value.clock, Date.now())).toBe(12_000);
    // once it follows, its own events keep the clock
    share(ID, 99_000);
    expect(elapsedMs(recording.value.clock, Date.now())).toBe(12_000);
  });

  it.each([
    ['levels before the state', ['level', 'starting', 'recording'], 'recording', false],
    [
      'the answer of the start after a stop elsewhere',
      ['starting', 'recording', 'stopping', 'idle', 'started'],
      'idle',
      true,
    ],
    ['a late state of an old recording', ['starting', 'recording', 'later-starting', 'old-idle'], 'starting', false],
  ])('keeps the truth with %s', (_, order, final, saved) => {
    const bridge = follow();
    for (const step of order) {
      if (step === 'level')
        bridge.emit('recording://level', { sessionId: ID, type: 'level', source: 'mic', rms: 1, peak: 1 });
      else if (step === 'started') applyToRecording({ type: 'started', id: ID, now: Date.now() });
      else if (step === 'later-starting') bridge.emit('recording://state', state(LATER, 'starting'));
      else if (step === 'old-idle') bridge.emit('recording://state', state(ID, 'idle'));
      else bridge.emit('recording://state', state(ID, step));
      if (step === 'idle') bridge.emit('recording://finished', { id: ID, title: 'Standup', status: 'ready' });
    }
    expect(recording.value.state).toBe(final);
    expect(recording.value.saved !== null).toBe(saved);
    if (order[0] === 'level') expect(recording.value.levels).toEqual({});
  });

  it('learns of a stop from the tray while no screen of the recording is shown', () => {
    const bridge = follow();
    bridge.emit('recording://state', state(ID, 'starting'));
    bridge.emit('recording://state', state(ID, 'recording'));
    bridge.emit('recording://state', state(ID, 'stopping'));
    bridge.emit('recording://state', state(ID, 'idle'));
    bridge.emit('recording://finished', { id: ID, title: 'Standup', status: 'ready', durationMs: 4_000 });
    expect(recording.value).toMatchObject({ id: ID, state: 'idle', saved: { title: 'Standup' }, levels: {} });
  });

  it.each([
    ['saved', ['finalizing', 'finalizing', 'ready'], true, 3],
    ['failed', ['finalizing', 'failed'], false, 2],
  ])(
    'learns from the row of a recording stopped in another window that it was %s',
    async (_, statuses, saved, asks) => {
      vi.useFakeTimers();
      const answers = [...statuses];
      const bridge = follow(0, () => answers.shift() ?? 'ready');
      for (const step of ['starting', 'recording', 'stopping', 'idle'])
        bridge.emit('recording://state', state(ID, step));
      for (let round = 0; round < 5; round++) await vi.advanceTimersByTimeAsync(SETTLE_POLL_MS);
      expect(bridge.callsOf('recordings_get')).toHaveLength(asks);
      expect(recording.value.state).toBe('idle');
      expect(recording.value.saved).toEqual(saved ? expect.objectContaining({ id: ID, status: 'ready' }) : null);
    },
  );

  it('asks no more once the stop itself tells the saved recording', async () => {
    vi.useFakeTimers();
    const bridge = follow(0, () => 'finalizing');
    for (const step of ['starting', 'recording', 'stopping', 'idle']) bridge.emit('recording://state', state(ID, step));
    await vi.advanceTimersByTimeAsync(0);
    bridge.emit('recording://finished', { id: ID, title: 'Standup', status: 'ready', durationMs: 4_000 });
    for (let round = 0; round < 5; round++) await vi.advanceTimersByTimeAsync(SETTLE_POLL_MS);
    expect(bridge.callsOf('recordings_get')).toHaveLength(1);
    expect(recording.value.saved).toMatchObject({ durationMs: 4_000 });
  });

  it('listens to the transcript of the running recording only', () => {
    const bridge = follow();
    bridge.emit('recording://state', state(ID, 'starting'));
    bridge.emit(`transcript://${ID}`, {
      type: 'final',
      source: 'mic',
      segmentId: 's1',
      text: 'Hello',
      startMs: 0,
      endMs: 1,
    });
    bridge.emit('recording://state', state(ID, 'idle'));
    bridge.emit('recording://state', state(LATER, 'starting'));
    bridge.emit(`transcript://${ID}`, {
      type: 'final',
      source: 'mic',
      segmentId: 's2',
      text: 'Old',
      startMs: 0,
      endMs: 1,
    });
    expect(recording.value.finals).toEqual([]);
    bridge.emit(`transcript://${LATER}`, { type: 'partial', source: 'mic', text: 'New', startMs: 0, endMs: 1 });
    expect(recording.value.partial).toBe('New');
  });
});
