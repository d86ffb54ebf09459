// A stand-in for the shell's page bridge in tests: commands answered from a
// table (or refused as unbound), events delivered on demand, calls recorded.
import type { EventHandler, ShellBridge } from "../bridge/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends ShellBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  fire(event: string, payload?: unknown): void;
  listeners(event: string): number;
  count(cmd: string): number;
}

/** Every command not in `handlers` answers as an unbound command does. */
export function installFakeBridge(handlers: Record<string, Handler> = {}, label?: string): FakeBridge {
  const subscribed = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;
  const calls: FakeBridge["calls"] = [];
  const invoke = async (cmd: string, args?: unknown) => {
    const record = (args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args: record });
    const handler = handlers[cmd];
    if (!handler) {
      throw cmd.startsWith("plugin:") ? `command ${cmd} not found` : `command ${cmd} is not implemented yet`;
    }
    return handler(record);
  };
  const bridge: FakeBridge = {
    calls,
    label,
    invoke,
    async listen(event, handler) {
      const id = nextId++;
      if (!subscribed.has(event)) subscribed.set(event, new Map());
      subscribed.get(event)!.set(id, handler);
      return () => {
        subscribed.get(event)?.delete(id);
      };
    },
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
    emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    fire(event, payload = null) {
      for (const [id, handler] of Array.from(subscribed.get(event) ?? [])) handler({ event, id, payload });
    },
    listeners: (event) => subscribed.get(event)?.size ?? 0,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
  };
  window.__TAVREL__ = bridge;
  return bridge;
}
