// The MD5 of one local file, read as it streams so nothing holds the file whole. The
// client's media server sends it over a WebSocket in binary frames, each acknowledged once
// hashed so the server sends no faster than the hash takes them, and closes normally
// after the last; a page takes socket messages several times faster than a response
// body. The same file as an HTTP response is the fallback.
import { createMD5 } from 'hash-wasm';

const NORMAL_CLOSE = 1000;

// The part of a WebSocket the reader uses, so a test can hand frames in itself. A failed
// socket always ends in a close event, with a code other than the normal one.
export interface FrameSocket {
  binaryType: BinaryType;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface Md5Sources {
  socket?: () => FrameSocket;
  fetchFile: () => Promise<Response>;
}

type Hasher = Awaited<ReturnType<typeof createMD5>>;

async function freshHasher(): Promise<Hasher> {
  const md5 = await createMD5();
  md5.init();
  return md5;
}

// Detaches a hashed frame so its memory goes back now: left to the collector, hundreds
// of frames pile up before it runs.
function release(frame: ArrayBuffer): void {
  (frame as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

export async function md5OverSocket(open: () => FrameSocket): Promise<string> {
  const md5 = await freshHasher();
  return new Promise((resolve, reject) => {
    const socket = open();
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) {
        socket.close();
        reject(new Error('the file socket sent text'));
        return;
      }
      md5.update(new Uint8Array(event.data));
      release(event.data);
      socket.send('');
    };
    socket.onclose = (event) => {
      if (event.code === NORMAL_CLOSE) resolve(md5.digest('hex'));
      else reject(new Error(`the file socket closed with ${event.code} ${event.reason}`.trim()));
    };
  });
}

async function md5OverHttp(fetchFile: () => Promise<Response>): Promise<string> {
  const response = await fetchFile();
  if (!response.ok || !response.body) throw new Error(`reading the file failed: ${response.status}`);
  const md5 = await freshHasher();
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    md5.update(value);
  }
  return md5.digest('hex');
}

export async function md5OfFile(sources: Md5Sources): Promise<string> {
  if (sources.socket) {
    try {
      return await md5OverSocket(sources.socket);
    } catch (error) {
      console.warn('hashing over the media socket failed, reading the file over HTTP:', error);
    }
  }
  return md5OverHttp(sources.fetchFile);
}
