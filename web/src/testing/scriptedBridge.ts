// A bridge for unit tests: each command answers from a handler the test gives, every
// call is recorded in order, and events are emitted by the test.
type Handler = (args: Record<string, unknown>) => unknown;

export interface ScriptedBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  on(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  callsOf(command: string): Record<string, unknown>[];
  remove(): void;
}

export function installBridge(handlers: Record<string, Handler> = {}): ScriptedBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  const calls: ScriptedBridge['calls'] = [];
  window.__OSTREL__ = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      const handler = table.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    calls,
    on: (command, handler) => void table.set(command, handler),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    remove: () => void delete window.__OSTREL__,
  };
}
