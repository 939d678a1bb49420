// The one recording this window follows: the id from `recording_start` or from the first
// session event, its state, clock, levels, source problems and live transcript.
import type { Recording, SessionEvent, SessionState, TrackRow, TranscriptEvent } from '../../native/types';

export type SourceKind = TrackRow['source'];
import { clockFor, meterLevel, stoppedClock, type Clock } from './level';

export interface SourceNotice {
  source: SourceKind;
  kind: 'source_silent' | 'source_failed' | 'source_lost' | 'source_recovered';
  message: string | null;
}

export interface Session {
  id: string | null;
  state: SessionState;
  clock: Clock;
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
  levels: {},
  notices: [],
  finals: [],
  partial: '',
  saved: null,
};

export type SessionAction =
  | { type: 'event'; event: SessionEvent; now: number }
  | { type: 'started'; id: string; now: number }
  | { type: 'saved'; recording: Recording }
  | { type: 'transcript'; event: TranscriptEvent };

const active = (state: SessionState) => state !== 'idle';

// Another id begins a new session; its predecessor's saved notice and transcript go.
function onState(session: Session, id: string, state: SessionState, now: number): Session {
  const base = session.id === id ? session : idleSession;
  const clock = clockFor(base.clock, state === 'recording', now);
  return { ...base, id, state, clock, levels: state === 'idle' ? {} : base.levels };
}

export function reduceSession(session: Session, action: SessionAction): Session {
  switch (action.type) {
    case 'started':
      return session.id === action.id ? session : onState(session, action.id, 'recording', action.now);
    case 'saved':
      return { ...session, saved: action.recording };
    case 'transcript':
      return onTranscript(session, action.event);
    case 'event':
      return onEvent(session, action.event, action.now);
  }
}

function onEvent(session: Session, event: SessionEvent, now: number): Session {
  if (event.type === 'state') {
    if (session.id !== null && session.id !== event.sessionId && active(session.state) && event.state !== 'starting') {
      return session;
    }
    return onState(session, event.sessionId, event.state, now);
  }
  if (event.sessionId !== session.id || !active(session.state)) return session;
  if (event.type === 'level') {
    const level = meterLevel(event.rms, event.peak);
    // Sound from a source that was reported silent ends that warning.
    const notices = level > 0 ? session.notices.filter((n) => n.source !== event.source || n.kind !== 'source_silent') : session.notices;
    return { ...session, notices, levels: { ...session.levels, [event.source]: { level, at: now } } };
  }
  const others = session.notices.filter((n) => n.source !== event.source);
  return { ...session, notices: [...others, { source: event.source, kind: event.type, message: event.message ?? null }] };
}

function onTranscript(session: Session, event: TranscriptEvent): Session {
  if (event.type === 'partial') return { ...session, partial: event.text };
  if (event.type === 'final') {
    return { ...session, partial: '', finals: [...session.finals, { id: event.segmentId, text: event.text }] };
  }
  return session;
}
