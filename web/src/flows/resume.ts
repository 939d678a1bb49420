import { mediaUrl } from '../native/asset';

// Where a multipart upload's progress is kept between runs: a settings key derived from
// the owner and the file's MD5, in the settings' key form (lower case, at most 64 bytes).
export const RESUME_PREFIX = 'upload.s3.resume.';

export async function resumeKey(userId: string | null, md5: string): Promise<string> {
  // The hash module carries its WebAssembly inline: loaded on the first upload only.
  const { sha256 } = await import('hash-wasm');
  const digest = await sha256(`${userId ?? 'unscoped'}.${md5}`);
  return RESUME_PREFIX + digest.slice(0, 32);
}

// The same file from the client's media server as a WebSocket; none without that server.
function mediaSocketUrl(path: string): string | null {
  const url = mediaUrl(path);
  return url.startsWith('http://') ? 'ws://' + url.slice('http://'.length) : null;
}

// The MD5 of the file at `path`, computed in a worker. It reads the file from the client's
// media server over a WebSocket, paced by the hash; the same server's HTTP answer (or the
// asset scheme, when there is no server) is the fallback.
export function fileMd5(path: string, timeoutMs = 600_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./md5.worker.ts', import.meta.url), { type: 'module' });
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new Error('hashing the file took too long'));
    }, timeoutMs);
    worker.onmessage = (event: MessageEvent<{ md5?: string; error?: string }>) => {
      clearTimeout(timer);
      worker.terminate();
      if (event.data.md5) resolve(event.data.md5);
      else reject(new Error(event.data.error ?? 'hashing failed'));
    };
    worker.onerror = (event) => {
      clearTimeout(timer);
      worker.terminate();
      reject(new Error(event.message || 'hashing failed'));
    };
    worker.postMessage({ socketUrl: mediaSocketUrl(path), url: mediaUrl(path) });
  });
}
