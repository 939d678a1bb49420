import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { setUserAgents } from '../native/userAgents';
import { MAX_BODY_BYTES, send, ServiceError } from './http';
import { api } from './client';
import { services } from './api';
import { MAX_ANSWER_CHARS } from './answer';
import { overrideServiceConfig, signinConfigured } from './config';

// The body as the component gives it: in two pieces (the cut may fall inside a character).
function answering(bridge: ScriptedBridge, status: number, body: string) {
  const bytes = new TextEncoder().encode(body);
  const cut = Math.floor(bytes.length / 2);
  const pieces = [bytes.subarray(0, cut), bytes.subarray(cut)].map((part, i) => ({
    data: Buffer.from(part).toString('base64'),
    done: i === 1,
  }));
  let read = 0;
  bridge.on('plugin:http|fetch', () => 7);
  bridge.on('plugin:http|fetch_send', () => ({
    status,
    statusText: '',
    url: '',
    headers: [['Content-Type', 'application/json']],
    rid: 7,
  }));
  bridge.on('plugin:http|fetch_read_body', () => pieces[read++]);
  bridge.on('plugin:http|fetch_cancel', () => null);
}

describe('service requests', () => {
  let bridge: ScriptedBridge;
  beforeEach(() => {
    bridge = installBridge();
    setUserAgents({ webview: 'W', http: 'Ostrel-Client/1.0.0', token: 'Ostrel-Client/1.0.0' });
  });
  afterEach(() => {
    vi.useRealTimers();
    bridge.remove();
  });

  it('sends the method, URL, JSON body and composed agent', async () => {
    answering(bridge, 200, '{"id":"u1","name":"Ada","email":null}');
    await api(
      { method: 'PATCH', url: '/api/files/a b', params: { folderId: 'f/1', skip: null }, data: { title: '会议' } },
      'tok',
    );
    const [{ clientConfig }] = bridge.callsOf('plugin:http|fetch') as [
      { clientConfig: { method: string; url: string; headers: [string, string][]; data: number[] } },
    ];
    expect(clientConfig.method).toBe('PATCH');
    expect(clientConfig.url).toBe('https://service.test/api/files/a%20b?folderId=f%2F1');
    expect(Object.fromEntries(clientConfig.headers)).toMatchObject({
      Authorization: 'Bearer tok',
      'Content-Type': 'application/json',
      'User-Agent': 'Ostrel-Client/1.0.0',
    });
    expect(new TextDecoder().decode(Uint8Array.from(clientConfig.data))).toBe('{"title":"会议"}');
  });

  it.each([
    ['HTML instead of JSON', 200, '<html><body>Sign in</body></html>', 'answer'],
    ['a field of the wrong type', 200, '{"id":5,"name":"x"}', 'answer'],
    ['a list where an object belongs', 200, '[]', 'answer'],
    ['401', 401, '{"error":"expired"}', 'status'],
    ['500', 500, 'oops', 'status'],
    ['an answer over the bound', 200, `{"name":"${'x'.repeat(MAX_ANSWER_CHARS)}"}`, 'too_large'],
  ])('%s is a clear error', async (_, status, body, kind) => {
    answering(bridge, status, body);
    const error = await services.file('u1').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect((error as ServiceError).kind).toBe(kind);
  });

  it('joins the pieces of a body before decoding it', async () => {
    answering(bridge, 200, '{"text":"hé"}');
    expect(await services.transcript('f1')).toBe('hé');
    expect(bridge.callsOf('plugin:http|fetch_read_body')).toEqual([{ rid: 7 }, { rid: 7 }]);
  });

  it('stops reading a body past its bound and cancels the request', async () => {
    answering(bridge, 200, '{}');
    const megabyte = Buffer.alloc(1_000_000, 0x20).toString('base64');
    bridge.on('plugin:http|fetch_read_body', () => ({ data: megabyte, done: false }));
    await expect(services.transcript('f1')).rejects.toMatchObject({ kind: 'too_large' });
    expect(bridge.callsOf('plugin:http|fetch_read_body').length).toBe(MAX_BODY_BYTES / 1_000_000 + 1);
    expect(bridge.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 7 }]);
  });

  it('refuses a path that would leave the service', async () => {
    answering(bridge, 200, '{}');
    await expect(api({ method: 'GET', url: '//evil.test/x' })).rejects.toMatchObject({ kind: 'answer' });
    await expect(api({ method: 'GET', url: 'https://evil.test/x' })).rejects.toMatchObject({ kind: 'answer' });
    expect(bridge.callsOf('plugin:http|fetch')).toHaveLength(0);
  });

  it('cancels a request past its bound and reports a time-out', async () => {
    vi.useFakeTimers();
    answering(bridge, 200, '{}');
    bridge.on('plugin:http|fetch_send', () => new Promise(() => {}));
    const pending = send({ method: 'GET', url: 'https://service.test/x', timeoutMs: 1000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(1000);
    const error = (await pending) as ServiceError;
    expect([error.kind, error.transient]).toEqual(['timeout', true]);
    expect(bridge.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 7 }]);
  });

  it('turns a component failure into a network error', async () => {
    bridge.on('plugin:http|fetch', () => 1);
    bridge.on('plugin:http|fetch_send', () => Promise.reject('error sending request: connection refused'));
    await expect(send({ method: 'GET', url: 'https://service.test/x' })).rejects.toMatchObject({ kind: 'network' });
  });
});

describe('sign-in configuration', () => {
  afterEach(() => overrideServiceConfig({ signinEndpoint: 'https://id.test', signinAppId: 'test-app' }));

  it.each([
    ['https://id.example', true],
    ['http://127.0.0.1:4100', true],
    ['http://localhost:4100/', true],
    ['http://[::1]:4100', true],
    ['http://id.example', false],
    ['http://127.0.0.1.example', false],
    ['ftp://127.0.0.1', false],
    ['', false],
  ])('a tenant at %s is usable: %s', (signinEndpoint, usable) => {
    overrideServiceConfig({ signinEndpoint, signinAppId: 'app' });
    expect(signinConfigured()).toBe(usable);
  });

  it('needs an application id', () => {
    overrideServiceConfig({ signinEndpoint: 'https://id.example', signinAppId: '' });
    expect(signinConfigured()).toBe(false);
  });
});
