import { afterEach, describe, expect, it } from 'vitest';
import { NativeError, invoke, isMissingCommand, toNativeError } from './bridge';
import { installBridge } from '../testing/scriptedBridge';

describe('toNativeError', () => {
  it.each([
    ['coded object', { code: 'audio.no_device', message: 'no input' }, 'audio.no_device', 'no input'],
    ['code without message', { code: 'debug_disabled' }, 'debug_disabled', 'debug_disabled'],
    ['empty message', { code: 'media.download', message: '' }, 'media.download', 'media.download'],
    ['non-string message', { code: 'upload.too_large', message: 42 }, 'upload.too_large', 'upload.too_large'],
    ['non-string code', { code: 7, message: 'x' }, 'unknown', '[object Object]'],
    ['plain text', 'Command nope not found', 'unknown', 'Command nope not found'],
    ['Error', new Error('broken pipe'), 'unknown', 'broken pipe'],
    ['null', null, 'unknown', 'null'],
  ])('%s', (_, rejection, code, message) => {
    const error = toNativeError(rejection);
    expect(error).toBeInstanceOf(NativeError);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it('keeps an error that is already coded', () => {
    const original = new NativeError('recording.busy', 'busy');
    expect(toNativeError(original)).toBe(original);
  });
});

describe('invoke', () => {
  afterEach(() => delete window.__OSTREL__);

  it('fails with "unsupported" without the desktop bridge', async () => {
    await expect(invoke('settings_get', { key: 'a' })).rejects.toMatchObject({ code: 'unsupported' });
  });

  it('passes arguments through and wraps every rejection', async () => {
    const bridge = installBridge({
      settings_get: ({ key }) => ({ echoed: key }),
      recording_start: () => Promise.reject({ code: 'audio.unsupported.platform', message: 'no' }),
    });
    expect(await invoke('settings_get', { key: 'transcription.mode' })).toEqual({ echoed: 'transcription.mode' });
    await expect(invoke('recording_start', { args: { mode: 'mic' } })).rejects.toMatchObject({
      code: 'audio.unsupported.platform',
    });
    const missing = await invoke('meeting_pending', {}).catch((e: unknown) => e);
    expect(isMissingCommand(missing)).toBe(true);
    expect(bridge.calls.map((c) => c.command)).toEqual(['settings_get', 'recording_start', 'meeting_pending']);
  });
});
