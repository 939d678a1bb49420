// The one recording of the process: the id from `recording_start` or from the first
// session event, its state, clock, levels, source problems and live transcript.
import type { Recording, SessionEvent, SessionState, TrackRow, TranscriptEvent } from '../native/types';
import { clockFor, meterLevel, stoppedClock, type Clock } from './level';

export type SourceKind = TrackRow['source'];

export interface SourceNotice {
  source: SourceKind;
  kind: 'source_silent' | 'source_failed' | 'source_lost' | 'source_recovered';
  message: string | null;
  device: string | null;
}

export type Timing = 'followed' | 'joining' | 'fromStart';

export interface Session {
  id: string | null;
  state: SessionState;
  clock: Clock;
  // Where the clock comes from. "followed": the recording's own state events since its
  // start, heard here or by another window that shared its clock. "joining": heard of
  // mid-recording (a reload, a window opened later), counting from that moment until a
  // better clock is known. "fromStart": counted from the recording's start time because no
  // window shared one, so pauses before the join count as recorded.
  timing: Timing;
  levels: Partial<Record<SourceKind, { level: number; at: number }>>;
  notices: SourceNotice[];
  finals: { id: string; text: string }[];
  partial: string;
  saved: Recording | null;
}

export const idleSession: Session = {
  id: null,
  state: 'idle',
  clock: stoppedClock,
  timing: 'followed',
  levels: {},
  notices: [],
  finals: [],
  partial: '',
  saved: null,
};

export type SessionAction =
  | { type: 'event'; event: SessionEvent; now: number }
  | { type: 'started'; id: string; now: number }
  | { type: 'startedAt'; id: string; startedAt: number; now: number }
  | { type: 'sharedClock'; id: string; clock: Clock; now: number }
  | { type: 'saved'; recording: Recording }
  | { type: 'startFailed' }
  | { type: 'transcript'; event: TranscriptEvent };

export const isActive = (state: SessionState) => state !== 'idle';

// Another id begins a new session; its predecessor's saved notice and transcript go.
function onState(session: Session, id: string, state: SessionState, now: number): Session {
  const fresh = session.id !== id;
  const base: Session = fresh
    ? { ...idleSession, timing: state === 'recording' || state === 'paused' ? 'joining' : 'followed' }
    : session;
  const clock = clockFor(base.clock, state === 'recording', now);
  // A source's trouble belongs to its recording and goes when the recording ends.
  const ended = state === 'idle';
  return { ...base, id, state, clock, levels: ended ? {} : base.levels, notices: ended ? [] : base.notices };
}

export function reduceSession(session: Session, action: SessionAction): Session {
  switch (action.type) {
    case 'started':
      return session.id === action.id ? session : onState(session, action.id, 'recording', action.now);
    case 'startedAt':
      return session.id === action.id && session.timing === 'joining'
        ? clockFromStart(session, action.startedAt, action.now)
        : session;
    case 'sharedClock':
      return session.id === action.id && session.timing !== 'followed' && isActive(session.state)
        ? sharedClock(session, action.clock, action.now)
        : session;
    case 'saved':
      return session.id === action.recording.id || session.id === null || !isActive(session.state)
        ? { ...session, saved: action.recording }
        : session;
    // A start that fails after announcing "starting" sends no idle state of its own.
    case 'startFailed':
      return session.state === 'starting' ? idleSession : session;
    case 'transcript':
      return onTranscript(session, action.event);
    case 'event':
      return onEvent(session, action.event, action.now);
  }
}

// The time before this window joined counts as recorded: pauses before then are unknown.
function clockFromStart(session: Session, startedAt: number, now: number): Session {
  const since = Math.min(startedAt, now);
  const clock =
    session.state === 'recording'
      ? { runningSince: since, bankedMs: 0 }
      : { runningSince: null, bankedMs: now - since };
  return { ...session, clock, timing: 'fromStart' };
}

// The clock of a window that followed the recording, as it stood at its last change; a
// pause or resume since then (one this window heard and that one did not yet share)
// starts or stops it now.
function sharedClock(session: Session, clock: Clock, now: number): Session {
  return { ...session, clock: clockFor(clock, session.state === 'recording', now), timing: 'followed' };
}

function onEvent(session: Session, event: SessionEvent, now: number): Session {
  if (event.type === 'state') {
    if (
      session.id !== null &&
      session.id !== event.sessionId &&
      isActive(session.state) &&
      event.state !== 'starting'
    ) {
      return session;
    }
    return onState(session, event.sessionId, event.state, now);
  }
  if (event.sessionId !== session.id || !isActive(session.state)) return session;
  if (event.type === 'level') {
    const level = meterLevel(event.rms, event.peak);
    // Sound from a source that was reported silent ends that warning.
    const notices =
      level > 0
        ? session.notices.filter((n) => n.source !== event.source || n.kind !== 'source_silent')
        : session.notices;
    return { ...session, notices, levels: { ...session.levels, [event.source]: { level, at: now } } };
  }
  const others = session.notices.filter((n) => n.source !== event.source);
  return {
    ...session,
    notices: [
      ...others,
      { source: event.source, kind: event.type, message: event.message ?? null, device: event.device ?? null },
    ],
  };
}

function onTranscript(session: Session, event: TranscriptEvent): Session {
  if (event.type === 'partial') return { ...session, partial: event.text };
  if (event.type === 'final') {
    return { ...session, partial: '', finals: [...session.finals, { id: event.segmentId, text: event.text }] };
  }
  return session;
}
