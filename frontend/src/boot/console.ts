// Page start: the console reaches the program's log, and errors nothing
// caught reach its crash log.
import { invoke } from "../bridge/bridge";

export const LOG_PREFIX = "[orvane-log]";

/** One log line from console arguments. */
export function formatArgs(args: readonly unknown[]): string {
  return args
    .map((a) => {
      if (typeof a === "string") return a;
      if (a instanceof Error) return `${a.name}: ${a.message}`;
      try {
        return JSON.stringify(a) ?? String(a);
      } catch {
        return String(a);
      }
    })
    .join(" ");
}

// The log plug-in counts 1 trace … 5 error.
const LEVELS = { log: 3, info: 3, debug: 3, warn: 4, error: 5 } as const;

/** Sends every console line to the log as well; the console still prints. */
export function forwardConsole(): void {
  for (const method of Object.keys(LEVELS) as (keyof typeof LEVELS)[]) {
    const original = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      original(...args);
      const line = formatArgs(args);
      if (line.startsWith(LOG_PREFIX)) return;
      invoke("plugin:log|log", { level: LEVELS[method], message: `${LOG_PREFIX} ${line}` }).catch(() => {});
    };
  }
}

const IGNORED = ["ResizeObserver loop", "cancelation"];

/** The crash-log text of an uncaught error, or null for the known harmless ones. */
export function uncaughtText(message: string, stack?: string): string | null {
  const text = stack && !stack.includes(message) ? `${message}\n${stack}` : (stack ?? message);
  if (IGNORED.some((i) => text.includes(i))) return null;
  return `[window.onerror] ${text}`;
}

/** The crash-log text of an unhandled rejection, or null. */
export function rejectionText(reason: unknown): string | null {
  let text: string;
  if (reason instanceof Error) text = reason.stack ?? reason.message;
  else if (typeof reason === "string") text = reason;
  else text = formatArgs([reason]);
  if (IGNORED.some((i) => text.includes(i))) return null;
  return `[unhandledrejection] ${text}`;
}

function writePanic(text: string | null): void {
  if (text === null) return;
  invoke("write_frontend_error_command", { error: text }).catch((error: unknown) =>
    console.error("Failed to write frontend error to panic.log:", error),
  );
}

export function installErrorHooks(): void {
  window.addEventListener("error", (e) => writePanic(uncaughtText(e.message, (e.error as Error | undefined)?.stack)));
  window.addEventListener("unhandledrejection", (e) => writePanic(rejectionText(e.reason)));
}
