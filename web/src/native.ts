// The one way the web application reaches native code: every command goes through
// `call`, which turns every rejection into a NativeError with a code.

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __OSTREL__?: Bridge;
  }
}

export class NativeError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'NativeError';
  }
}

export function hasBridge(): boolean {
  return window.__OSTREL__ !== undefined;
}

// A {code, message} object keeps its code; the host's plain texts ("Command x not
// found", argument errors) become "unknown".
export function toNativeError(rejection: unknown): NativeError {
  if (typeof rejection === 'object' && rejection !== null && typeof (rejection as { code?: unknown }).code === 'string') {
    const { code, message } = rejection as { code: string; message?: unknown };
    return new NativeError(code, typeof message === 'string' ? message : code);
  }
  const text = rejection instanceof Error ? rejection.message : String(rejection);
  return new NativeError('unknown', text);
}

export async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__OSTREL__;
  if (!bridge) throw new NativeError('unsupported', `${command} needs the desktop client`);
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (rejection) {
    throw toNativeError(rejection);
  }
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const bridge = window.__OSTREL__;
  if (!bridge) return () => {};
  return bridge.listen(event, (e) => handler(e.payload as T));
}
