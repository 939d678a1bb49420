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

function bytesOf(answer: number[] | ArrayBuffer | string): Uint8Array {
  if (typeof answer === 'string') return new TextEncoder().encode(answer);
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  return Uint8Array.from(answer);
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
  const body = request.body == null ? null : typeof request.body === 'string' ? new TextEncoder().encode(request.body) : request.body;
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
      clientConfig: { method: request.method, url: request.url, headers: kept, data: body ? Array.from(body) : null, connectTimeout: timeoutMs },
    });
    const head = await invoke('plugin:http|fetch_send', { rid });
    const content = bytesOf(await invoke('plugin:http|fetch_read_body', { rid: head.rid ?? rid }));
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
