import { describe, expect, it } from 'vitest';
import { assetUrl } from './asset';

describe('assetUrl', () => {
  it.each([
    ['/home/ann/recordings/a1/mixed.wav', 'asset://localhost/home/ann/recordings/a1/mixed.wav'],
    ['/home/ann/Talk #3?.wav', 'asset://localhost/home/ann/Talk%20%233%3F.wav'],
    ['/data/会议/录音.wav', 'asset://localhost/data/%E4%BC%9A%E8%AE%AE/%E5%BD%95%E9%9F%B3.wav'],
  ])('%s', (path, url) => {
    expect(assetUrl(path)).toBe(url);
  });
});
