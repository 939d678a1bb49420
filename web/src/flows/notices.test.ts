import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeError } from '../native/bridge';
import { ServiceError } from '../service/http';
import { errorMessage, notices } from '../state/notices';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { startMeetings, MEETING_NOTICE_MS } from './meetings';
import { account, handleDeepLink } from './signin';

describe('errorMessage', () => {
  it.each([
    [new NativeError('audio.no_device', 'x'), 'No microphone or audio output was found.'],
    [
      new NativeError('audio.unsupported.macos_too_old', 'x'),
      'Recording the system audio is not supported on this computer.',
    ],
    [new NativeError('recording.already_running', 'x'), 'A recording is already running.'],
    [new NativeError('recording.busy', 'x'), 'A recording is already running.'],
    [new NativeError('upload.too_large', 'x'), 'The recording is too large to upload. Shorter recordings upload fine.'],
    [new NativeError('store.io', '磁盘错误'), 'Something went wrong. The details are in the log.'],
    [new ServiceError('status', 'HTTP 401', 401), 'The service refused the request. Please sign in again.'],
    [new ServiceError('status', 'HTTP 502', 502), 'The service had a problem (502). Please try again later.'],
    [new ServiceError('too_large', 'x'), 'The service sent an answer that is too large. Nothing was changed.'],
    [new ServiceError('network', 'x'), 'The service cannot be reached right now.'],
  ])('%s', (error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});

describe('meeting notice', () => {
  let bridge: ScriptedBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installBridge({ meeting_accept: () => null });
    notices.value = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    bridge.remove();
  });

  it('lasts 20 s, records on its action and goes when the meeting ends', async () => {
    const stop = startMeetings();
    bridge.emit('meeting://detected', { appId: 'zoom', appName: 'Video <Call>', confidence: 'high' });
    expect(notices.value[0].text).toBe('Video <Call> is in a meeting. Record it?');
    await vi.advanceTimersByTimeAsync(MEETING_NOTICE_MS - 1);
    expect(notices.value).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(notices.value).toHaveLength(0);

    bridge.emit('meeting://detected', { appId: 'zoom', appName: 'Call', confidence: 'high' });
    await notices.value[0].action!.run();
    expect(bridge.callsOf('meeting_accept')).toHaveLength(1);

    // a built-in program by the name the language knows it by
    bridge.emit('meeting://detected', { appId: 'tencent-meeting', appName: '腾讯会议', confidence: 'high' });
    expect(notices.value[0].text).toBe('Tencent Meeting is in a meeting. Record it?');
    bridge.emit('meeting://ended', null);
    expect(notices.value).toHaveLength(0);
    stop();
  });
});

describe('sign-in deep links', () => {
  afterEach(() => {
    delete window.__OSTREL__;
    notices.value = [];
  });

  it('refuses a foreign link and handles the callback without logging its query', async () => {
    const bridge = installBridge({
      shell_log: () => null,
      'plugin:window|set_focus': () => null,
      'plugin:logto|configure': () => null,
      'plugin:logto|handle_callback': () =>
        Promise.reject({ code: 'callback_state_mismatch', message: 'state mismatch' }),
    });
    await handleDeepLink('ostrel://elsewhere?code=secret1');
    expect(bridge.callsOf('plugin:logto|handle_callback')).toHaveLength(0);
    expect(notices.value.map((n) => n.text)).toEqual([
      'That link is not a sign-in link for Ostrel. Nothing was changed.',
    ]);

    await handleDeepLink('ostrel://callback?code=secret2&state=s');
    expect(bridge.callsOf('plugin:logto|handle_callback')).toEqual([{ url: 'ostrel://callback?code=secret2&state=s' }]);
    const logged = bridge.callsOf('shell_log').map((a) => a.message as string);
    expect(logged).toContain('收到登录回调深链,开始处理');
    expect(logged.join('\n')).not.toMatch(/secret/);
  });

  it.each([
    ['no_session', '没有进行中的登录会话', 'signed-in'],
    ['state_mismatch', '回调 state 不匹配', 'signing-in'],
    ['redirect_mismatch', '回调地址与登录会话不一致', 'signing-in'],
  ] as const)(
    'a callback refused with %s before it reached the pending sign-in changes nothing',
    async (code, message, status) => {
      const bridge = installBridge({
        shell_log: () => null,
        'plugin:window|set_focus': () => null,
        'plugin:logto|configure': () => null,
        'plugin:logto|handle_callback': () => Promise.reject({ code, message }),
      });
      account.value = status === 'signed-in' ? { status, userId: 'u1', user: null } : { status };
      const before = account.value;
      await handleDeepLink('ostrel://callback?code=x&state=y');
      expect(account.value).toBe(before);
      expect(notices.value).toEqual([]);
      expect(
        bridge
          .callsOf('shell_log')
          .map((a) => a.message as string)
          .join('\n'),
      ).toContain(code);
    },
  );

  it('a callback that failed after taking the pending sign-in leaves the user signed out and says why', async () => {
    installBridge({
      shell_log: () => null,
      'plugin:window|set_focus': () => null,
      'plugin:logto|configure': () => null,
      'plugin:logto|handle_callback': () => Promise.reject({ code: 'missing_code', message: '回调缺少授权码' }),
    });
    account.value = { status: 'signing-in' };
    await handleDeepLink('ostrel://callback?state=s');
    expect(account.value).toEqual({ status: 'signed-out' });
    // the native text is for the log; the notice speaks the chosen language
    expect(notices.value.map((n) => n.text)).toEqual([
      'Sign-in did not complete: That sign-in link is no longer valid. Please sign in again.',
    ]);
  });
});
