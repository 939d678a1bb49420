import { describe, expect, it } from 'vitest';
import { composeAgent, requestAgent } from './userAgents';

const TOKEN = 'Ostrel-Client/1.0.0';

describe('composeAgent', () => {
  it.each([
    ['appends to a plain agent', 'Mozilla/5.0 (X11; Linux x86_64)', TOKEN, `Mozilla/5.0 (X11; Linux x86_64) ${TOKEN}`],
    [
      'drops an earlier product token',
      `Mozilla/5.0 Ostrel-Client/0.9.0 Safari/605`,
      TOKEN,
      `Mozilla/5.0 Safari/605 ${TOKEN}`,
    ],
    ['drops every earlier product token', `Ostrel-Client/0.1 A Ostrel-Client/0.2`, TOKEN, `A ${TOKEN}`],
    ['keeps a look-alike that is not the product', 'MyOstrel-Client/2 A', TOKEN, `MyOstrel-Client/2 A ${TOKEN}`],
    ['folds runs of Unicode white space', 'A\t\t B\u00a0C\u3000D\u0085E', TOKEN, `A B C D E ${TOKEN}`],
    ['trims both ends', '  A  ', TOKEN, `A ${TOKEN}`],
    ['an empty base gives the token alone', '', TOKEN, TOKEN],
    ['an empty token adds nothing', 'A  B', '', 'A B'],
    ['a BOM is not white space', 'A\ufeffB', TOKEN, `A\ufeffB ${TOKEN}`],
  ])('%s', (_, base, token, expected) => {
    expect(composeAgent(base, token)).toBe(expected);
  });
});

describe('requestAgent', () => {
  const agents = { webview: 'W', http: 'ostrel-http/1', token: TOKEN };
  it.each([
    ['a request without its own agent gets the http agent', undefined, `ostrel-http/1 ${TOKEN}`],
    ['a request with its own agent keeps it', 'curl/8', `curl/8 ${TOKEN}`],
  ])('%s', (_, own, expected) => {
    expect(requestAgent(own, agents)).toBe(expected);
  });
  it('before boot leaves the agent alone', () => {
    expect(requestAgent('x', null)).toBe('x');
  });
});
