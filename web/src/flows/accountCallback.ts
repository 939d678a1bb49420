// The account-connection flow opens the callback page in a window of its own; the page
// posts {type: "logto-account-callback", params} back. Only that window, from our own
// origin, with that type, is listened to.
export const CALLBACK_TYPE = 'logto-account-callback';

export function awaitAccountCallback(opened: Window, timeoutMs = 600_000): Promise<Record<string, string>> {
  return new Promise((resolve, reject) => {
    const done = () => {
      window.removeEventListener('message', onMessage);
      clearTimeout(timer);
    };
    const onMessage = (event: MessageEvent) => {
      if (event.origin !== window.location.origin || event.source !== opened) return;
      const data = event.data as { type?: unknown; params?: unknown } | null;
      if (!data || data.type !== CALLBACK_TYPE || typeof data.params !== 'object' || data.params === null) return;
      const params = Object.fromEntries(
        Object.entries(data.params as Record<string, unknown>).filter(
          (entry): entry is [string, string] => typeof entry[1] === 'string',
        ),
      );
      done();
      resolve(params);
    };
    const timer = setTimeout(() => {
      done();
      reject(new Error('the account window did not answer'));
    }, timeoutMs);
    window.addEventListener('message', onMessage);
  });
}
