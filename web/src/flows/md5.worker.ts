// Hashes one local file in a worker, so the window's thread never waits on it.
import { md5OfFile } from './md5Stream';

self.onmessage = async (event: MessageEvent<{ socketUrl: string | null; url: string }>) => {
  const { socketUrl, url } = event.data;
  try {
    const md5 = await md5OfFile({
      socket: socketUrl ? () => new WebSocket(socketUrl) : undefined,
      fetchFile: () => fetch(url),
    });
    self.postMessage({ md5 });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
