// The one way the web application reaches native code: every command goes through
// `invoke`, which turns every rejection into a NativeError with a code.
import type { ArgsOf, CommandName, ResultOf } from './commands';

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): () => void;
  // The base URL of local media for audio elements; empty when the host serves none.
  media?: string;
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
  if (rejection instanceof NativeError) return rejection;
  if (
    typeof rejection === 'object' &&
    rejection !== null &&
    typeof (rejection as { code?: unknown }).code === 'string'
  ) {
    const { code, message } = rejection as { code: string; message?: unknown };
    return new NativeError(code, typeof message === 'string' && message !== '' ? message : code);
  }
  const text = rejection instanceof Error ? rejection.message : String(rejection);
  return new NativeError('unknown', text);
}

// A command the native side does not serve (yet) answers the framework's plain text.
export function isMissingCommand(error: unknown): boolean {
  return error instanceof NativeError && error.code === 'unknown' && / not (found|allowed)/.test(error.message);
}

export async function invoke<K extends CommandName>(command: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  const bridge = window.__OSTREL__;
  if (!bridge) throw new NativeError('unsupported', `${command} needs the desktop client`);
  try {
    return (await bridge.invoke(command, args as Record<string, unknown>)) as ResultOf<K>;
  } catch (rejection) {
    throw toNativeError(rejection);
  }
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const bridge = window.__OSTREL__;
  if (!bridge) return () => {};
  return bridge.listen(event, (e) => handler(e.payload as T));
}
