import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';

import { type FrameSocket, md5OfFile, md5OverSocket } from './md5Stream';

const WINDOW = 4;

function bytes(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i++) out[i] = (i * 7 + seed) % 251;
  return out;
}

function md5Of(frames: Uint8Array[]): string {
  const hash = createHash('md5');
  for (const frame of frames) hash.update(frame);
  return hash.digest('hex');
}

// Sends its frames as the media server does: at most WINDOW not yet acknowledged, then
// the given close once every frame was acknowledged.
function serverSocket(frames: (Uint8Array | string)[], close = { code: 1000, reason: '' }) {
  let sent = 0;
  let unacknowledged = 0;
  const socket: FrameSocket & { maxUnacknowledged: number } = {
    binaryType: 'blob',
    onmessage: null,
    onclose: null,
    maxUnacknowledged: 0,
    send() {
      unacknowledged--;
      pump();
    },
    close() {
      setTimeout(() => socket.onclose?.({ code: 1005, reason: '' } as CloseEvent));
    },
  };
  const pump = () => {
    while (unacknowledged < WINDOW && sent < frames.length) {
      const frame = frames[sent++];
      unacknowledged++;
      socket.maxUnacknowledged = Math.max(socket.maxUnacknowledged, unacknowledged);
      if (typeof frame !== 'string') expect(socket.binaryType).toBe('arraybuffer');
      const data = typeof frame === 'string' ? frame : frame.slice().buffer;
      setTimeout(() => socket.onmessage?.({ data } as MessageEvent));
    }
    if (sent === frames.length && unacknowledged === 0) setTimeout(() => socket.onclose?.(close as CloseEvent));
  };
  setTimeout(pump);
  return socket;
}

describe('md5OverSocket', () => {
  it.each([
    ['no frames (an empty file)', []],
    ['one small frame', [bytes(1000, 1)]],
    ['whole frames and a short last one', [bytes(1 << 20, 2), bytes(1 << 20, 3), bytes(1 << 20, 4), bytes(5, 5)]],
    ['more frames than the window', Array.from({ length: 3 * WINDOW + 1 }, (_, i) => bytes(4096 + i, i))],
  ])('hashes %s as the file they make, acknowledging each', async (_what, frames) => {
    let socket: ReturnType<typeof serverSocket> | undefined;
    const digest = await md5OverSocket(() => (socket = serverSocket(frames)));
    expect(digest).toBe(md5Of(frames));
    expect(socket!.maxUnacknowledged).toBeLessThanOrEqual(WINDOW);
  });

  it.each([
    ['a close that is not the normal one', [bytes(10, 1)], { code: 1011, reason: 'the file became shorter' }, /1011/],
    ['a connection lost', [bytes(10, 1)], { code: 1006, reason: '' }, /1006/],
    ['a text frame', ['end'], { code: 1000, reason: '' }, /text/],
  ])('refuses %s', async (_what, frames, close, error) => {
    await expect(md5OverSocket(() => serverSocket(frames, close))).rejects.toThrow(error);
  });
});

describe('md5OfFile', () => {
  const file = [bytes(70_000, 9), bytes(3, 10)];
  const response = () =>
    new Response(
      new ReadableStream({
        start(controller) {
          for (const chunk of file) controller.enqueue(chunk);
          controller.close();
        },
      }),
    );

  it('takes the socket when it delivers, without reading over HTTP', async () => {
    const fetchFile = vi.fn(async () => response());
    await expect(md5OfFile({ socket: () => serverSocket(file), fetchFile })).resolves.toBe(md5Of(file));
    expect(fetchFile).not.toHaveBeenCalled();
  });

  it.each([
    ['the socket fails part way', () => serverSocket([bytes(10, 1)], { code: 1006, reason: '' })],
    [
      'the socket cannot be made',
      () => {
        throw new Error('refused by the policy');
      },
    ],
    ['there is no socket', undefined],
  ])('reads the file over HTTP when %s', async (_what, socket) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(md5OfFile({ socket, fetchFile: async () => response() })).resolves.toBe(md5Of(file));
  });

  it('fails when neither the socket nor HTTP gives the file', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const socket = () => serverSocket([], { code: 1006, reason: '' });
    await expect(md5OfFile({ socket, fetchFile: async () => new Response('', { status: 404 }) })).rejects.toThrow(
      /404/,
    );
  });
});
