import { describe, expect, it } from 'vitest';
import type { Recording } from '../../native/types';
import { arrange } from './arrange';

const DAY = 86_400_000;

// A year and a half of recordings: titles that repeat, lengths that tie.
const library: Recording[] = Array.from({ length: 1000 }, (_, i) => ({
  id: `r${i}`,
  title: i % 10 === 0 ? `Weekly Sync ${i}` : i % 7 === 0 ? `Kundengespräch STRASSE ${i}` : `Meeting ${i}`,
  mode: 'both',
  status: 'ready',
  startedAt: Date.UTC(2025, 0, 1) + (((i * 389) % 1000) * DAY) / 2,
  endedAt: null,
  durationMs: i % 3 === 0 ? null : (i % 50) * 60_000,
  dir: `/data/${i}`,
  mixedPath: null,
  sizeBytes: null,
  error: null,
  tracks: [],
  folderId: null,
}));

const isSorted = (values: number[], direction: 1 | -1) =>
  values.every((v, i) => i === 0 || direction * (v - values[i - 1]) >= 0);

describe('arrange', () => {
  it.each([
    ['newest', (r: Recording) => r.startedAt, -1],
    ['oldest', (r: Recording) => r.startedAt, 1],
    ['longest', (r: Recording) => r.durationMs ?? 0, -1],
    ['shortest', (r: Recording) => r.durationMs ?? 0, 1],
  ] as const)('sorts 1,000 rows %s first and keeps every row', (sort, key, direction) => {
    const shown = arrange(library, '', sort);
    expect(shown).toHaveLength(1000);
    expect(new Set(shown.map((r) => r.id)).size).toBe(1000);
    expect(isSorted(shown.map(key), direction)).toBe(true);
  });

  it('breaks a tie in length by the newest first', () => {
    const ties = arrange(library, '', 'longest').filter((r) => r.durationMs === 49 * 60_000);
    expect(ties.length).toBeGreaterThan(1);
    expect(
      isSorted(
        ties.map((r) => r.startedAt),
        -1,
      ),
    ).toBe(true);
  });

  it.each([
    ['  weekly sync ', 100],
    ['WEEKLY', 100],
    ['kundengespräch', 128],
    ['ｍｅｅｔｉｎｇ', 772],
    ['no such title', 0],
  ])('filters by title as typed (%s)', (query, count) => {
    const shown = arrange(library, query, 'newest');
    expect(shown).toHaveLength(count);
    expect(
      isSorted(
        shown.map((r) => r.startedAt),
        -1,
      ),
    ).toBe(true);
  });

  it('leaves the list it was given alone', () => {
    const before = library.map((r) => r.id);
    arrange(library, '', 'oldest');
    expect(library.map((r) => r.id)).toEqual(before);
  });
});
