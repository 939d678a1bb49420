// One HTTP request through the shell's HTTP component: open it, send it, read its body.
// Every request carries the composed agent and has a bound; a request past its bound is
// cancelled and fails as a time-out.
import { NativeError, invoke } from '../native/bridge';
import { requestAgent } from '../native/userAgents';

export type FailureKind = 'network' | 'timeout' | 'cancelled' | 'status' | 'answer' | 'too_large' | 'not_configured';

export class ServiceError extends Error {
  constructor(
    readonly kind: FailureKind,
    message: string,
    readonly status = 0,
  ) {
    super(message);
    this.name = 'ServiceError';
  }

  // Worth trying again later: the request may well succeed unchanged.
  get transient(): boolean {
    return this.kind === 'network' || this.kind === 'timeout' || this.kind === 'cancelled' || this.status >= 500;
  }
}

// The service could not be reached at all: nothing it said, only that it was not there.
export function isUnreachable(error: unknown): boolean {
  return (
    error instanceof ServiceError &&
    (error.kind === 'network' || error.kind === 'timeout' || error.kind === 'cancelled')
  );
}

export interface HttpRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array | null;
  timeoutMs?: number;
  signal?: AbortSignal;
}

export interface HttpResponse {
  status: number;
  headers: Map<string, string>;
  body: Uint8Array;
}

export const DEFAULT_TIMEOUT_MS = 30_000;

// The most body bytes read: past it the request is cancelled. UTF-8 never has fewer bytes
// than characters, so every answer the application reads fits.
export const MAX_BODY_BYTES = 16_000_000;

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The component answers the body piece by piece, each in base64, the last one "done".
async function readBody(rid: number, status: number, cancel: () => void): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const piece = await invoke('plugin:http|fetch_read_body', { rid });
    const bytes = decodeBase64(piece.data);
    size += bytes.length;
    if (size > MAX_BODY_BYTES) {
      cancel();
      throw new ServiceError('too_large', 'answer too large', status);
    }
    pieces.push(bytes);
    if (piece.done) break;
  }
  const body = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    body.set(piece, at);
    at += piece.length;
  }
  return body;
}

// The component's failures are texts; a refused connection, a bad certificate or a lost
// network are all "network" to the caller.
function failure(error: unknown): ServiceError {
  if (error instanceof ServiceError) return error;
  const text = error instanceof NativeError || error instanceof Error ? error.message : String(error);
  return new ServiceError(/time(d)? ?out/i.test(text) ? 'timeout' : 'network', text);
}

export async function send(request: HttpRequest): Promise<HttpResponse> {
  const headers: [string, string][] = Object.entries(request.headers ?? {});
  const agent = requestAgent(headers.find(([name]) => name.toLowerCase() === 'user-agent')?.[1]);
  const kept = headers.filter(([name]) => name.toLowerCase() !== 'user-agent');
  if (agent) kept.push(['User-Agent', agent]);
  const body =
    request.body == null
      ? null
      : typeof request.body === 'string'
        ? new TextEncoder().encode(request.body)
        : request.body;
  const timeoutMs = request.timeoutMs ?? DEFAULT_TIMEOUT_MS;

  let rid: number | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (rid !== null) invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  const bound = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      cancel();
      reject(new ServiceError('timeout', `no answer within ${timeoutMs} ms`));
    }, timeoutMs);
    request.signal?.addEventListener('abort', () => {
      cancel();
      reject(new ServiceError('cancelled', 'cancelled'));
    });
  });
  const exchange = async (): Promise<HttpResponse> => {
    rid = await invoke('plugin:http|fetch', {
      clientConfig: {
        method: request.method,
        url: request.url,
        headers: kept,
        data: body ? Array.from(body) : null,
        connectTimeout: timeoutMs,
      },
    });
    const head = await invoke('plugin:http|fetch_send', { rid });
    rid = head.rid ?? rid;
    const content = await readBody(rid, head.status, cancel);
    return { status: head.status, headers: new Map(head.headers.map(([k, v]) => [k.toLowerCase(), v])), body: content };
  };
  try {
    if (request.signal?.aborted) throw new ServiceError('cancelled', 'cancelled');
    return await Promise.race([exchange(), bound]);
  } catch (error) {
    throw failure(error);
  } finally {
    clearTimeout(timer);
  }
}
