// The running recording's clock, kept in the storage that every window of the application
// shares and that a reload keeps. The native side tells a window that loads mid-recording
// only the recording's state: a window that followed the recording's events shares its
// clock here, so the joining window shows the same active time instead of counting from
// the recording's start time, which would count the pauses.
import type { Clock } from './level';

const KEY = 'ostrel.recording.clock';

export interface SharedClock {
  id: string;
  clock: Clock;
}

export function shareClock(id: string, clock: Clock): void {
  try {
    localStorage.setItem(KEY, JSON.stringify({ id, runningSince: clock.runningSince, bankedMs: clock.bankedMs }));
  } catch {
    // Storage refused (full or disabled): a joining window counts from the start time.
  }
}

export function readSharedClock(id: string): Clock | null {
  let text: string | null = null;
  try {
    text = localStorage.getItem(KEY);
  } catch {
    return null;
  }
  const shared = parse(text);
  return shared?.id === id ? shared.clock : null;
}

// Another window shared its clock (the storage event fires in every window but the writer).
export function onSharedClock(handler: (shared: SharedClock) => void): () => void {
  const listener = (event: StorageEvent) => {
    if (event.key !== KEY) return;
    const shared = parse(event.newValue);
    if (shared) handler(shared);
  };
  window.addEventListener('storage', listener);
  return () => window.removeEventListener('storage', listener);
}

const isTime = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

// Written by another version of the application or by hand, the value is checked, not trusted.
function parse(text: string | null): SharedClock | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { id, runningSince, bankedMs } = value as Record<string, unknown>;
  if (typeof id !== 'string' || !isTime(bankedMs) || !(runningSince === null || isTime(runningSince))) return null;
  return { id, clock: { runningSince, bankedMs } };
}
