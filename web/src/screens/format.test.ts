import { describe, expect, it } from 'vitest';
import { assetUrl, formatBytes, formatDuration } from './format';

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

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [150 * 1024 * 1024, '150 MB'],
    [3 * 1024 ** 4, '3.0 TB'],
  ])('%i bytes reads %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('assetUrl', () => {
  it.each([
    ['/home/ann/recordings/a1/mixed.wav', 'asset://localhost/home/ann/recordings/a1/mixed.wav'],
    ['/home/ann/Talk #3?.wav', 'asset://localhost/home/ann/Talk%20%233%3F.wav'],
    ['/data/会议/录音.wav', 'asset://localhost/data/%E4%BC%9A%E8%AE%AE/%E5%BD%95%E9%9F%B3.wav'],
  ])('%s', (path, url) => {
    expect(assetUrl(path)).toBe(url);
  });
});
