// The agents native code composed at boot, kept for the page's life.
export interface UserAgents {
  webview: string;
  http: string;
  token: string;
}

let current: UserAgents | null = null;

export function setUserAgents(agents: UserAgents): void {
  current = agents;
}

export function userAgents(): UserAgents | null {
  return current;
}
