import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../testing/scriptedBridge';

// Each case starts from a fresh sign-in module: no exchange under way, nothing refused.
async function signedIn() {
  vi.resetModules();
  const signin = await import('./signin');
  const { services } = await import('../service/api');
  const client = await import('../service/client');
  const { overrideServiceConfig } = await import('../service/config');
  const { notices } = await import('../state/notices');
  overrideServiceConfig({ baseUrl: 'https://service.test' });
  signin.account.value = { status: 'signed-in', userId: 'u1', user: null };
  const createSession = vi.spyOn(services, 'createSession');
  return { ...signin, ...client, createSession, notices };
}

const user = { id: 'u1', name: 'Test User', email: null };
const networkDown = async () => {
  const { ServiceError } = await import('../service/http');
  return new ServiceError('network', 'connection refused');
};
const refused = async () => {
  const { ServiceError } = await import('../service/http');
  return new ServiceError('status', 'unauthorized', 401);
};

describe('the service session', () => {
  beforeEach(() => installBridge({ 'plugin:logto|get_access_token': () => 'access', shell_log: () => null }));
  afterEach(() => delete window.__OSTREL__);

  it('joins an exchange under way and, when it fails, tries once more, one try for all who waited', async () => {
    const s = await signedIn();
    let fail!: (e: Error) => void;
    s.createSession.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    s.createSession.mockResolvedValueOnce({ token: 't2', user });
    // The exchange of the start, begun while the service was away, and two that the
    // network's return asks for: they share one more try.
    const first = s.ensureSession();
    const back = [s.ensureSession(), s.ensureSession()];
    await vi.waitFor(() => expect(fail).toBeDefined());
    fail(await networkDown());
    expect([await first, ...(await Promise.all(back))]).toEqual([false, true, true]);
    expect(s.createSession).toHaveBeenCalledTimes(2);
    expect(s.hasSession()).toBe(true);
    expect(s.account.value).toEqual({ status: 'signed-in', userId: 'u1', user });
  });

  it('renews a refused session once; a refused sign-in is said once and asked no more', async () => {
    const s = await signedIn();
    s.createSession.mockResolvedValueOnce({ token: 't1', user });
    expect(await s.ensureSession()).toBe(true);

    s.createSession.mockResolvedValueOnce({ token: 't2', user });
    expect(await s.renewSession()).toBe(true);
    expect(s.createSession).toHaveBeenCalledTimes(2);

    s.createSession.mockRejectedValue(await refused());
    expect(await s.renewSession()).toBe(false);
    expect(s.notices.value.map((n) => [n.id, n.action !== undefined])).toEqual([['session', true]]);
    s.notices.value = [];
    expect(await s.renewSession()).toBe(false);
    expect(await s.ensureSession()).toBe(false);
    expect(s.createSession).toHaveBeenCalledTimes(3);
    expect(s.notices.value).toEqual([]);
    expect(s.hasSession()).toBe(false);
  });

  it('signs out and says why when the plugin refuses the refreshed identity', async () => {
    const s = await signedIn();
    const bridge = installBridge({
      shell_log: () => null,
      offline_close_user: () => null,
      'plugin:logto|get_access_token': () => {
        throw { code: 'invalid_id_token', message: 'ID Token 无效:sub 与登录时不一致' };
      },
    });
    expect(await s.ensureSession()).toBe(false);
    expect(s.createSession).not.toHaveBeenCalled();
    expect(s.account.value).toEqual({ status: 'signed-out' });
    await vi.waitFor(() => expect(bridge.callsOf('offline_close_user')).toHaveLength(1));
    const notice = s.notices.value.find((n) => n.id === 'session');
    expect(notice?.text).toContain('ID Token 无效:sub 与登录时不一致');
    expect(notice?.action).toBeDefined();
    expect(await s.ensureSession()).toBe(false);
  });

  it('keeps no session for a user who signed out while it was being opened', async () => {
    const s = await signedIn();
    let answer!: (v: { token: string; user: typeof user }) => void;
    s.createSession.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const opening = s.ensureSession();
    await vi.waitFor(() => expect(answer).toBeDefined());
    s.account.value = { status: 'signed-out' };
    answer({ token: 't1', user });
    expect(await opening).toBe(false);
    expect(s.hasSession()).toBe(false);
  });
});

describe('sign-in callbacks', () => {
  afterEach(() => delete window.__OSTREL__);

  it('judges every link of a flood, signs in with the real one and comes forward once', async () => {
    vi.resetModules();
    const signin = await import('./signin');
    let accept!: () => void;
    const bridge = installBridge({
      shell_log: () => null,
      'plugin:logto|configure': () => null,
      'plugin:logto|handle_callback': ({ url }) => {
        if (String(url).includes('state=real')) return new Promise<null>((resolve) => (accept = () => resolve(null)));
        throw { code: 'state_mismatch', message: 'state mismatch' };
      },
      'plugin:logto|get_id_token_claims': () => ({ sub: 'u1' }),
      'plugin:window|set_focus': () => null,
      offline_open_user: () => 'session-1',
    });
    const forged = (i: number) => signin.handleDeepLink(`ostrel://callback?code=f${i}&state=forged${i}`);
    const before = Array.from({ length: 20 }, (_, i) => forged(i));
    const real = signin.handleDeepLink('ostrel://callback?code=c&state=real');
    // Forged ones keep arriving while the real one is exchanged.
    const during = Array.from({ length: 20 }, (_, i) => forged(100 + i));
    await Promise.all([...before, ...during]);
    await vi.waitFor(() => expect(accept).toBeDefined());
    accept();
    await real;
    await Promise.all(Array.from({ length: 20 }, (_, i) => forged(200 + i)));

    expect(bridge.callsOf('plugin:logto|handle_callback')).toHaveLength(61);
    expect(signin.account.value).toMatchObject({ status: 'signed-in', userId: 'u1' });
    expect(bridge.callsOf('plugin:window|set_focus')).toHaveLength(1);
  });
});
