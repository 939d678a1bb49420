// The recording as every screen and window shows it, fed by the recording events from
// boot on. A window whose page loads while a recording runs hears its current state from
// the native side and takes its clock from a window that followed it (or, when none did,
// from the recording's start time in the library). A stop that another window made
// announces only the idle state: the library's row tells when the recording is saved.
import { signal } from '@preact/signals';
import { invoke, listen } from '../native/bridge';
import type { Recording, SessionEvent, TranscriptEvent } from '../native/types';
import { onSharedClock, readSharedClock, shareClock } from './clockShare';
import { idleSession, reduceSession, type Session, type SessionAction } from './session';

export const recording = signal<Session>(idleSession);

// Finalizing a stopped recording takes time in proportion to its length.
export const SETTLE_POLL_MS = 500;
const SETTLE_BOUND_MS = 10 * 60_000;

let transcript: { id: string; stop: () => void } | null = null;
const asked = new Set<string>();

export function applyToRecording(action: SessionAction): void {
  const before = recording.value;
  recording.value = reduceSession(before, action);
  const session = recording.value;
  const { id } = session;
  if (transcript?.id !== id) {
    transcript?.stop();
    transcript =
      id === null
        ? null
        : {
            id,
            stop: listen<TranscriptEvent>(`transcript://${id}`, (event) =>
              applyToRecording({ type: 'transcript', event }),
            ),
          };
  }
  if (id === null) return;
  if (session.timing === 'followed' && session.clock !== before.clock) shareClock(id, session.clock);
  if (session.timing === 'joining' && !asked.has(id)) {
    asked.add(id);
    const shared = readSharedClock(id);
    if (shared) applyToRecording({ type: 'sharedClock', id, clock: shared, now: Date.now() });
    else void readStart(id);
  }
  if (session.state === 'idle' && before.id === id && before.state !== 'idle' && !session.saved) {
    settle(id, Date.now() + SETTLE_BOUND_MS);
  }
}

async function readStart(id: string): Promise<void> {
  const row = await invoke('recordings_get', { id }).catch(() => null);
  if (row) applyToRecording({ type: 'startedAt', id, startedAt: row.startedAt, now: Date.now() });
}

// Asks the row until it is ready (the saved recording), failed or gone, or until this
// window hears of the save otherwise or of another recording.
function settle(id: string, until: number): void {
  const waiting = () => recording.peek().id === id && recording.peek().saved === null;
  if (!waiting()) return;
  void invoke('recordings_get', { id })
    .catch(() => undefined)
    .then((row) => {
      if (!waiting() || row === null) return;
      if (row?.status === 'ready') return applyToRecording({ type: 'saved', recording: row });
      const pending = row === undefined || row.status === 'recording' || row.status === 'finalizing';
      if (pending && Date.now() < until) setTimeout(() => settle(id, until), SETTLE_POLL_MS);
    });
}

// Once per page, before the first screen renders.
export function followRecording(): () => void {
  const stops = [
    ...['recording://state', 'recording://level', 'recording://source'].map((name) =>
      listen<SessionEvent>(name, (event) => applyToRecording({ type: 'event', event, now: Date.now() })),
    ),
    listen<Recording>('recording://finished', (finished) => applyToRecording({ type: 'saved', recording: finished })),
    onSharedClock(({ id, clock }) => applyToRecording({ type: 'sharedClock', id, clock, now: Date.now() })),
  ];
  return () => {
    stops.forEach((stop) => stop());
    transcript?.stop();
    transcript = null;
    asked.clear();
    recording.value = idleSession;
  };
}
