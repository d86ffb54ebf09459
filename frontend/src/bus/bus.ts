// The in-page message bus: it never leaves the window.

export interface BusMessage {
  channel?: string;
  type: string;
  payload?: unknown;
}

export type BusFilter = string | readonly string[] | RegExp | ((message: BusMessage) => boolean);

interface Subscription {
  filter: BusFilter;
  handler: (message: BusMessage) => void;
}

const subscriptions: Subscription[] = [];

function matches(filter: BusFilter, message: BusMessage): boolean {
  if (typeof filter === "string") return filter === message.type;
  if (typeof filter === "function") return filter(message);
  if (filter instanceof RegExp) return filter.test(message.type);
  return filter.includes(message.type);
}

/** Subscribes; the returned function unsubscribes. */
export function subscribe(filter: BusFilter, handler: (message: BusMessage) => void): () => void {
  const entry = { filter, handler };
  subscriptions.push(entry);
  return () => {
    const at = subscriptions.indexOf(entry);
    if (at !== -1) subscriptions.splice(at, 1);
  };
}

/** Calls every matching handler in subscription order. */
export function dispatch(message: BusMessage | string): void {
  const m = typeof message === "string" ? { type: message } : message;
  for (const { filter, handler } of [...subscriptions]) {
    if (matches(filter, m)) handler(m);
  }
}
