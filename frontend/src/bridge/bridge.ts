// The one way the pages reach the back end: commands and events through the
// shell's page bridge. Everything else in the front end imports from here.
// A command is called by its name only as the back end binds it: the
// arguments and the answer are typed from the bindings (commands.ts, which
// the build writes), so a renamed command, a misspelt or mistyped argument
// or an answer read as something it is not fails the type check.
import type { Commands } from "./commands";
import type { PluginCommands } from "./pluginCommands";

/** Every command a page may call: the registry's and the plug-ins'. */
type Table = Commands & PluginCommands;
export type CommandName = keyof Table;
export type ArgsOf<C extends CommandName> = Table[C]["args"];
export type AnswerOf<C extends CommandName> = Table[C]["answer"];

/**
 * The commands whose answer nothing declares: those without a body yet.
 * A caller says what it expects of one (`invoke<T>`); the binding's type
 * takes over once the command has a body.
 */
export type UntypedCommand = { [C in CommandName]: unknown extends AnswerOf<C> ? C : never }[CommandName];
export type TypedCommand = Exclude<CommandName, UntypedCommand>;

/** The arguments, which may be left out when every one of them may (an empty object is enough). */
export type ArgList<C extends CommandName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export type EventHandler<T = unknown> = (event: { event: string; id: number; payload: T }) => void;
export type Unlisten = () => void;

/** The object the shell injects into every page it shows. */
export interface ShellBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
  /** The window's label, when the shell tells it. */
  label?: string;
  /** The language tag of the desktop's time locale ("en-GB"), when it has one. */
  timeLocale?: string;
}

declare global {
  interface Window {
    __TAVREL__?: ShellBridge;
    /** The calls the page's start made before its script ran (index.html), by `earlyKey`. */
    __TAVREL_EARLY__?: Record<string, EarlyCall>;
    /** The events the page's start listened for before its script ran (index.html), by event name. */
    __TAVREL_EARLY_EVENTS__?: Record<string, EarlyListen>;
  }
}

export const SHELL_UNAVAILABLE = "the application shell is unavailable: this page runs outside Tavrel";

/**
 * A bridge for a page opened outside the program (a browser, the dev server
 * without the program): every call fails, so pages render their empty states.
 */
export function substituteBridge(): ShellBridge {
  const refuse = () => Promise.reject(SHELL_UNAVAILABLE);
  return { invoke: refuse, listen: refuse, emit: refuse, emitTo: refuse, label: "main" };
}

function shell(): ShellBridge {
  if (!window.__TAVREL__) window.__TAVREL__ = substituteBridge();
  return window.__TAVREL__;
}

/** The back end has no body for this command yet (its owner has not bound it). */
export class NotAvailableError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = "NotAvailableError";
    this.command = command;
  }
}

/** A command that ran and refused: `message` is the back end's error text. */
export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = "CommandError";
    this.command = command;
  }
}

const UNBOUND = /^command (\S+) is not implemented yet$/;
const UNREGISTERED = /^command (plugin:[^|\s]+\|\S+) not found$/;

/** Whether an error text says the command has no body in this build. */
export function notAvailableCommand(text: string): string | null {
  const match = UNBOUND.exec(text) ?? UNREGISTERED.exec(text);
  return match ? (match[1] ?? null) : null;
}

function errorText(raw: unknown): string {
  if (typeof raw === "string") return raw;
  if (raw instanceof Error) return raw.message;
  try {
    return JSON.stringify(raw);
  } catch {
    return String(raw);
  }
}

/** Turns a rejection of the shell into one of the two typed errors. */
export function toCommandError(cmd: string, raw: unknown): NotAvailableError | CommandError {
  const text = errorText(raw);
  const unbound = notAvailableCommand(text);
  return unbound !== null ? new NotAvailableError(unbound, text) : new CommandError(cmd, text);
}

/** A call made as the page started: the shell's answer, and its value once it came. */
export interface EarlyCall {
  answer: Promise<unknown>;
  settled: boolean;
  value: unknown;
}

/** The key of a call among the early ones: the command and its arguments as JSON. */
export const earlyKey = (cmd: string, args: object) => `${cmd} ${JSON.stringify(args)}`;

/** The answer of the early call that is exactly this one, handed out once. */
function takeEarlyAnswer(cmd: string, args: object): Promise<unknown> | undefined {
  const early = window.__TAVREL_EARLY__;
  const key = earlyKey(cmd, args);
  const call = early?.[key];
  if (call === undefined) return undefined;
  delete early![key];
  return call.answer;
}

/**
 * What the shell answered to the early call that is exactly this one, when
 * it answered already (and nothing took the answer yet); null otherwise.
 * Leaves the answer to the call that takes it.
 */
export function earlyValue<C extends CommandName>(cmd: C, ...[args]: ArgList<C>): { value: AnswerOf<C> } | null {
  const call = window.__TAVREL_EARLY__?.[earlyKey(cmd, args ?? {})];
  return call?.settled ? { value: call.value as AnswerOf<C> } : null;
}

async function call(cmd: CommandName, args?: object): Promise<unknown> {
  const sent = args ?? {};
  try {
    return await (takeEarlyAnswer(cmd, sent) ?? shell().invoke(cmd, sent));
  } catch (raw) {
    throw toCommandError(cmd, raw);
  }
}

/**
 * Calls a command; rejects with `NotAvailableError` or `CommandError`. A
 * call the page's start made already is answered by that call, once. The
 * last form is for helpers that pass on a command their caller named.
 */
export function invoke<C extends TypedCommand>(cmd: C, ...args: ArgList<C>): Promise<AnswerOf<C>>;
export function invoke<T = unknown, C extends UntypedCommand = UntypedCommand>(cmd: C, ...args: ArgList<C>): Promise<T>;
export function invoke<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<AnswerOf<C>>;
export function invoke(cmd: CommandName, args?: object): Promise<unknown> {
  return call(cmd, args);
}

export type Answer<T> =
  | { kind: "ok"; value: T }
  | { kind: "not-available"; command: string }
  | { kind: "error"; message: string };

/** Calls a command and never rejects: the answer says what happened. */
export function request<C extends TypedCommand>(cmd: C, ...args: ArgList<C>): Promise<Answer<AnswerOf<C>>>;
export function request<T = unknown, C extends UntypedCommand = UntypedCommand>(cmd: C, ...args: ArgList<C>): Promise<Answer<T>>;
export function request<C extends CommandName>(cmd: C, ...args: ArgList<C>): Promise<Answer<AnswerOf<C>>>;
export async function request(cmd: CommandName, args?: object): Promise<Answer<unknown>> {
  try {
    return { kind: "ok", value: await call(cmd, args) };
  } catch (error) {
    if (error instanceof NotAvailableError) return { kind: "not-available", command: error.command };
    return { kind: "error", message: (error as Error).message };
  }
}

/** An unsubscribe function that also says when the subscription holds. */
export type Subscription = Unlisten & {
  /** Settles once the shell has the handler (or refused it): events sent after that reach it. */
  ready: Promise<void>;
};

/** A subscription the page's start made: the payloads heard until the page takes it, then its handler. */
export interface EarlyListen {
  heard: unknown[];
  deliver: ((payload: unknown) => void) | null;
  stop: Promise<Unlisten>;
}

/**
 * Takes the subscription to `event` the page's start made, once: the
 * payloads it heard go to `handler` now, later ones as they come. Null
 * when the start made none (then `listen` is the way).
 */
export function takeEarlyListen<T = unknown>(event: string, handler: (payload: T) => void): Subscription | null {
  const early = window.__TAVREL_EARLY_EVENTS__;
  const taken = early?.[event];
  if (taken === undefined) return null;
  delete early![event];
  let stopped = false;
  taken.deliver = (payload) => {
    if (!stopped) handler(payload as T);
  };
  taken.heard.splice(0).forEach((payload) => taken.deliver!(payload));
  const ready = taken.stop.then(
    () => undefined,
    (error) => console.warn(`[Bridge] cannot listen to ${event}:`, errorText(error)),
  );
  const stop = () => {
    stopped = true;
    void taken.stop.then((unlisten) => unlisten(), () => undefined);
  };
  return Object.assign(stop, { ready });
}

/**
 * Subscribes to an event. The returned function unsubscribes, also when it is
 * called before the subscription has been confirmed (a component that
 * unmounts at once must not leave a handler behind). The shell confirms a
 * subscription asynchronously: a page that asks the back end to send
 * something once it listens waits for `ready` first.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Subscription {
  let stopped = false;
  let unlisten: Unlisten | null = null;
  const ready = shell()
    .listen(event, (e) => {
      if (!stopped) handler(e.payload as T);
    })
    .then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      (error) => console.warn(`[Bridge] cannot listen to ${event}:`, errorText(error)),
    );
  const stop = () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
  return Object.assign(stop, { ready });
}

/** Sends an event to every window; a failed send is only logged. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  try {
    await shell().emit(event, payload ?? null);
  } catch (error) {
    console.warn(`[Bridge] cannot emit ${event}:`, errorText(error));
  }
}

/** Sends an event to one window; a failed send is only logged. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  try {
    await shell().emitTo(target, event, payload ?? null);
  } catch (error) {
    console.warn(`[Bridge] cannot emit ${event} to ${target}:`, errorText(error));
  }
}

/** The window's label as the shell tells it, or null when it does not. */
export function shellLabel(): string | null {
  const label = window.__TAVREL__?.label;
  return typeof label === "string" && label !== "" ? label : null;
}
