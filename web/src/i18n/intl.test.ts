import { afterAll, describe, expect, it } from 'vitest';
import { setLocale, type Locale } from '.';
import { formatBytes, formatDateTime, formatDuration } from './intl';

describe('formatDuration', () => {
  it.each([
    [0, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [3_600_000, '1:00:00'],
    [36_125_000, '10:02:05'],
    [-5, '00:00'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

afterAll(() => setLocale('en-US'));

// 15 December 2026 at noon UTC: the same day in every time zone a test machine runs in.
const NOON = Date.UTC(2026, 11, 15, 12, 0);

describe('sizes and dates in the chosen language', () => {
  it.each([
    ['en-US', 1536, '1.5 KiB', /Dec 15, 2026/],
    ['de-DE', 1536, '1,5 KiB', /15\.12\.2026/],
    ['fr-FR', 5 * 1024 * 1024, '5,0 MiB', /15 déc\. 2026/],
    ['es-ES', 150 * 1024 * 1024, '150 MiB', /15 dic 2026/],
    ['pl-PL', 2.5 * 1024 ** 3, '2,5 GiB', /15 gru 2026/],
    ['pt-PT', 1023, '1023 B', /15\/12\/2026/],
    ['it-IT', 1536, '1,5 KiB', /15 dic 2026/],
    ['tr-TR', 1536, '1,5 KiB', /15 Ara 2026/],
    ['ja-JP', 1536, '1.5 KiB', /2026\/12\/15/],
    ['ko-KR', 1536, '1.5 KiB', /2026\. 12\. 15\./],
    ['zh-CN', 3 * 1024 ** 4, '3.0 TiB', /2026年12月15日/],
    ['zh-HK', 1536, '1.5 KiB', /2026年12月15日/],
    ['zh-TW', 1536, '1.5 KiB', /2026年12月15日/],
  ] as [Locale, number, string, RegExp][])(
    '%s writes %i bytes as %s and the date its way',
    async (code, bytes, size, date) => {
      await setLocale(code);
      expect(formatBytes(bytes).replace(/\s/g, ' ')).toBe(size);
      expect(formatDateTime(NOON)).toMatch(date);
    },
  );
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1,023 B'],
    [1536, '1.5 KiB'],
    [5 * 1024 * 1024, '5.0 MiB'],
    [150 * 1024 * 1024, '150 MiB'],
    [3 * 1024 ** 4, '3.0 TiB'],
  ])('%i bytes reads %s', async (bytes, text) => {
    await setLocale('en-US');
    expect(formatBytes(bytes).replace(/\s/g, ' ')).toBe(text);
  });
});
