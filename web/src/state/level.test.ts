import { describe, expect, it } from 'vitest';
import { clockFor, elapsedMs, meterLevel, stoppedClock } from './level';

describe('meterLevel', () => {
  it.each([
    [0, 0, 0],
    [0.05, 0.1, 0.2], // quiet speech: four times the RMS wins
    [0.01, 0.5, 0.4], // a click: the peak wins
    [0.3, 0.2, 1], // loud: capped
    [0, 1.5, 1],
    [-0.2, -1, 0], // out-of-range input never drives the bar below empty
    [Number.NaN, 0.5, 0.4],
    [0.1, Number.POSITIVE_INFINITY, 0.4],
  ])('rms %f, peak %f shows %f', (rms, peak, level) => {
    expect(meterLevel(rms, peak)).toBeCloseTo(level, 10);
  });
});

describe('recording clock', () => {
  it('counts recording time only, across pauses', () => {
    let clock = clockFor(stoppedClock, true, 1_000);
    expect(elapsedMs(clock, 4_000)).toBe(3_000);
    clock = clockFor(clock, false, 4_000); // paused
    expect(elapsedMs(clock, 60_000)).toBe(3_000);
    clock = clockFor(clock, true, 60_000); // resumed
    clock = clockFor(clock, true, 61_000); // a repeated state keeps the start
    expect(elapsedMs(clock, 62_500)).toBe(5_500);
  });
});
