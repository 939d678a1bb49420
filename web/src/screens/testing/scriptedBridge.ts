// A bridge for screen tests: each command answers from a script, every call is kept,
// and a test emits native events by name.
type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (event: { event: string; payload: unknown }) => void;

export interface ScriptedBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  argsOf(command: string): Record<string, unknown>[];
  answer(command: string, handler: Handler | unknown): void;
  emit(event: string, payload: unknown): void;
  listening(event: string): boolean;
}

// A value answers as is; a function is called with the arguments; a rejection is
// scripted with `fail`. Unscripted commands reject like the host's unknown command.
export function scriptBridge(script: Record<string, Handler | unknown> = {}): ScriptedBridge {
  const handlers = new Map<string, Handler | unknown>(Object.entries(script));
  const listeners = new Map<string, Set<Listener>>();
  const calls: ScriptedBridge['calls'] = [];
  window.__OSTREL__ = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (!handlers.has(command)) throw `Command ${command} not found`;
      const handler = handlers.get(command);
      return typeof handler === 'function' ? (handler as Handler)(args) : handler;
    },
    listen(event, listener) {
      const set = listeners.get(event) ?? new Set<Listener>();
      set.add(listener);
      listeners.set(event, set);
      return () => set.delete(listener);
    },
  };
  return {
    calls,
    argsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    answer: (command, handler) => handlers.set(command, handler),
    emit: (event, payload) => listeners.get(event)?.forEach((l) => l({ event, payload })),
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
  };
}

export function fail(code: string, message = code): () => never {
  return () => {
    throw { code, message };
  };
}
