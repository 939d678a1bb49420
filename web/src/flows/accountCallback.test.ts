import { describe, expect, it } from 'vitest';
import { awaitAccountCallback, CALLBACK_TYPE } from './accountCallback';
import { latestOnly } from './latest';

describe('awaitAccountCallback', () => {
  it('takes only its own window, origin and type', async () => {
    const opened = {} as Window;
    const other = {} as Window;
    const answer = awaitAccountCallback(opened, 5000);
    const post = (data: unknown, source: Window, origin = window.location.origin) =>
      window.dispatchEvent(new MessageEvent('message', { data, source: source as MessageEventSource, origin }));
    post({ type: CALLBACK_TYPE, params: { code: 'foreign-origin' } }, opened, 'https://evil.test');
    post({ type: CALLBACK_TYPE, params: { code: 'other-window' } }, other);
    post({ type: 'something-else', params: { code: 'wrong-type' } }, opened);
    post({ type: CALLBACK_TYPE, params: { code: 'right', state: 's', junk: 5 } }, opened);
    expect(await answer).toEqual({ code: 'right', state: 's' });
  });
});

describe('latestOnly', () => {
  it('drops an older answer that arrives after a newer one', async () => {
    const resolvers: ((v: string) => void)[] = [];
    const search = latestOnly((q: string) => new Promise<string>((resolve) => resolvers.push(() => resolve(q))));
    const first = search('me');
    const second = search('meeting');
    resolvers[1]('');
    resolvers[0]('');
    expect(await second).toEqual({ current: true, value: 'meeting' });
    expect(await first).toEqual({ current: false });
  });
});
