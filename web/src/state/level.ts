// What a meter shows for one "recording://level" event: quiet speech at an RMS of 0.05
// already fills a fifth of the bar, and a loud peak alone can fill it.
export function meterLevel(rms: number, peak: number): number {
  const level = Math.max(4 * (Number.isFinite(rms) ? rms : 0), 0.8 * (Number.isFinite(peak) ? peak : 0));
  return Math.min(1, Math.max(0, level));
}

// A meter that has heard nothing for this long falls back to zero, so a stalled source
// does not leave a frozen bar behind.
export const LEVEL_STALE_MS = 400;

export type MeterZone = 'low' | 'good' | 'loud';

export function meterZone(level: number): MeterZone {
  if (level < 0.1) return 'low';
  return level < 0.9 ? 'good' : 'loud';
}

// Recording time counts only while recording: a pause stops the clock.
export interface Clock {
  runningSince: number | null;
  bankedMs: number;
}

export const stoppedClock: Clock = { runningSince: null, bankedMs: 0 };

export function clockFor(clock: Clock, running: boolean, now: number): Clock {
  if (running) return clock.runningSince === null ? { ...clock, runningSince: now } : clock;
  if (clock.runningSince === null) return clock;
  return { runningSince: null, bankedMs: clock.bankedMs + (now - clock.runningSince) };
}

export function elapsedMs(clock: Clock, now: number): number {
  return clock.bankedMs + (clock.runningSince === null ? 0 : Math.max(0, now - clock.runningSince));
}
