import { afterEach, describe, expect, it } from 'vitest';
import { assetUrl, mediaUrl } from './asset';

const paths: [string, string][] = [
  ['/home/ann/recordings/a1/mixed.wav', '/home/ann/recordings/a1/mixed.wav'],
  ['/home/ann/Talk #3?.wav', '/home/ann/Talk%20%233%3F.wav'],
  ['/data/会议/录音.wav', '/data/%E4%BC%9A%E8%AE%AE/%E5%BD%95%E9%9F%B3.wav'],
];

describe('assetUrl', () => {
  it.each(paths)('%s', (path, encoded) => {
    expect(assetUrl(path)).toBe('asset://localhost' + encoded);
  });
});

describe('mediaUrl', () => {
  afterEach(() => {
    delete (window as { __OSTREL__?: unknown }).__OSTREL__;
  });

  it.each(paths)('goes through the host media server: %s', (path, encoded) => {
    (window as { __OSTREL__?: unknown }).__OSTREL__ = { media: 'http://127.0.0.1:4567/0a1b' };
    expect(mediaUrl(path)).toBe('http://127.0.0.1:4567/0a1b' + encoded);
  });

  it('falls back to the asset scheme when the host serves no media', () => {
    (window as { __OSTREL__?: unknown }).__OSTREL__ = { media: '' };
    expect(mediaUrl('/a/b.wav')).toBe('asset://localhost/a/b.wav');
  });
});
