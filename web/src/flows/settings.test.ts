import { describe, expect, it } from 'vitest';
import { KEYS, validKey } from './settings';
import { RESUME_PREFIX, resumeKey } from './resume';
import { redact } from './log';

describe('settings keys', () => {
  it('every key the application writes fits the key rule', async () => {
    const written = [
      KEYS.transcriptionMode,
      KEYS.transcriptionLastOptions,
      KEYS.transcriptionPending('0f8fad5b-d9cb-469f-a165-70867728950e'),
      KEYS.shortcuts,
      await resumeKey('a-very-long-user-id-from-the-identity-tenant-0123456789', 'd41d8cd98f00b204e9800998ecf8427e'),
      await resumeKey(null, 'd41d8cd98f00b204e9800998ecf8427e'),
    ];
    for (const key of written) expect(validKey(key), key).toBe(true);
  });

  it.each([
    ['transcription.mode', true],
    ['transcription.lastOptions', false],
    ['x'.repeat(64), true],
    ['x'.repeat(65), false],
    ['ü'.repeat(33), false],
    ['', false],
  ])('%s fits: %s', (key, fits) => {
    expect(validKey(key)).toBe(fits);
  });

  it('derives the resume key from owner and MD5', async () => {
    const md5 = 'd41d8cd98f00b204e9800998ecf8427e';
    const mine = await resumeKey('u1', md5);
    expect(mine).toMatch(new RegExp(`^${RESUME_PREFIX.replace(/\./g, '\\.')}[0-9a-f]{32}$`));
    expect(await resumeKey('u1', md5)).toBe(mine);
    expect(await resumeKey('u2', md5)).not.toBe(mine);
    expect(await resumeKey(null, md5)).not.toBe(mine);
  });
});

describe('redact', () => {
  it.each([
    ['ostrel://callback?code=abc&state=xyz', 'ostrel://callback?…'],
    ['put https://s3.test/b/k?X-Amz-Signature=1234 failed', 'put https://s3.test/b/k?… failed'],
    ['Authorization: Bearer eyJhbGciOi.x.y', 'Authorization: Bearer …'],
    ['https://service.test/api/files/1#frag', 'https://service.test/api/files/1?…'],
    ['plain text stays', 'plain text stays'],
  ])('%s', (text, expected) => {
    expect(redact(text)).toBe(expected);
  });
});
