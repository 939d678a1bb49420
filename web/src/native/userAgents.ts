// The agents native code composed at boot, kept for the page's life, and the rule that
// puts the product token behind an agent (the same rule as the native `append`).
import type { UserAgents } from './types';

export type { UserAgents };

let current: UserAgents | null = null;

export function setUserAgents(agents: UserAgents): void {
  current = agents;
}

export function userAgents(): UserAgents | null {
  return current;
}

// Unicode White_Space, which JavaScript's \s does not match exactly (it lacks U+0085 and
// has U+FEFF).
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/u;
const PRODUCT = 'Ostrel-Client/';

// Earlier product tokens are dropped, runs of white space become one blank, and the
// token goes last.
export function composeAgent(base: string, token: string): string {
  const kept = base.split(WHITE_SPACE).filter((part) => part !== '' && !part.startsWith(PRODUCT));
  if (token !== '') kept.push(token);
  return kept.join(' ');
}

// The User-Agent of one request through the shell's HTTP facility.
export function requestAgent(own: string | undefined, agents: UserAgents | null = current): string | undefined {
  if (!agents) return own;
  return composeAgent(own ?? agents.http, agents.token);
}
