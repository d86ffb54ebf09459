// The page timeline: when whoever started the program asks for it (a
// benchmark, through the shell's bridge), the page measures how long it took
// to paint a given element and how evenly it scrolls a given list, and
// reports both once through the console, whose lines reach the program's
// log. Without a request nothing runs and nothing is logged.

export const TIMELINE_PREFIX = "[page-timeline]";

/** What the program was asked to measure, as the shell hands it over (JSON text). */
export interface TimelineRequest {
  /** Only the page of the window with this label measures; "" every page. */
  window: string;
  /** A selector: the time to the first frame that paints a match is measured. */
  first: string;
  /** A selector of the scrolling element, scrolled once `first` is painted; "" none. */
  scroll: string;
  /** How many frames the element is scrolled for. */
  frames: number;
  /** Pixels scrolled per frame. */
  step: number;
  /** How long to wait for `first` before reporting it was never there, in ms. */
  timeout: number;
  /**
   * A step the page marks (`markStep`) that the scrolling waits for, such as
   * the last chunk of a long list taken in; "" none. Rows still arriving
   * while the list scrolls cost frames that a person who waits never sees,
   * and the figure would say more about the chunks than about scrolling.
   */
  after: string;
  /** Frames let go by once `first` is painted (and `after` reached) before scrolling. */
  settle: number;
}

const DEFAULTS = { window: "", scroll: "", frames: 120, step: 40, timeout: 30_000, after: "", settle: 0 };

function positive(value: unknown, fallback: number): number | null {
  if (value === undefined) return fallback;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
}

/** The request in `text`, or null when there is none or it does not read. */
export function parseRequest(text: unknown): TimelineRequest | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.first !== "string" || r.first.trim() === "") return null;
  const label = r.window ?? DEFAULTS.window;
  const scroll = r.scroll ?? DEFAULTS.scroll;
  const after = r.after ?? DEFAULTS.after;
  if (typeof label !== "string" || typeof scroll !== "string" || typeof after !== "string") return null;
  const frames = positive(r.frames, DEFAULTS.frames);
  const step = positive(r.step, DEFAULTS.step);
  const timeout = positive(r.timeout, DEFAULTS.timeout);
  const settle = r.settle === 0 ? 0 : positive(r.settle, DEFAULTS.settle);
  if (frames === null || step === null || timeout === null || settle === null) return null;
  return { window: label, first: r.first, scroll, frames: Math.floor(frames), step, timeout, after, settle: Math.floor(settle) };
}

export interface FrameStats {
  frames: number;
  meanMs: number;
  p95Ms: number;
  maxMs: number;
}

/** The mean, 95th percentile (nearest rank) and largest of frame intervals. */
export function frameStats(intervals: readonly number[]): FrameStats {
  if (intervals.length === 0) return { frames: 0, meanMs: 0, p95Ms: 0, maxMs: 0 };
  const sorted = [...intervals].sort((a, b) => a - b);
  const rank = Math.max(0, Math.ceil(sorted.length * 0.95) - 1);
  const round = (n: number) => Math.round(n * 100) / 100;
  return {
    frames: sorted.length,
    meanMs: round(sorted.reduce((sum, n) => sum + n, 0) / sorted.length),
    p95Ms: round(sorted[rank]!),
    maxMs: round(sorted[sorted.length - 1]!),
  };
}

/** A frame's budget: one refresh of a 60 Hz display. */
export const FRAME_BUDGET_MS = 1000 / 60;

/**
 * How much longer than it lasted a frame may read: the page's clock counts
 * whole milliseconds here, so a frame of one refresh reads 16 or 17.
 */
export const CLOCK_RESOLUTION_MS = 1;

/**
 * How many frames took longer than one refresh: those the display showed
 * late. A frame that waits for the refresh lasts that refresh, so a figure
 * below it (16 ms against 16.7) would count every frame that made it.
 */
export function framesOverBudget(intervals: readonly number[]): number {
  return intervals.filter((ms) => ms > FRAME_BUDGET_MS + CLOCK_RESOLUTION_MS).length;
}

/**
 * How many refreshes went by with no new frame. A frame waits for a
 * refresh, and starts some time after it: one that starts a few
 * milliseconds late and one on time after it read 19 and 14 ms, yet the
 * display showed a new frame at each refresh. So each interval is taken as
 * the whole number of refreshes nearest to it, and every refresh beyond the
 * first of them is one the display showed the frame before again (an
 * interval from one and a half refreshes on).
 */
export function refreshesMissed(intervals: readonly number[]): number {
  return intervals.reduce((missed, ms) => missed + Math.max(0, Math.round(ms / FRAME_BUDGET_MS) - 1), 0);
}

export interface TimelineReport {
  window: string;
  first: string;
  /** From navigation start to the frame that painted `first`; null: never appeared. */
  firstPaintMs: number | null;
  /**
   * From the user's last key or pointer press before that frame to the frame,
   * when the list came in answer to one (a group chosen); absent otherwise.
   */
  afterInputMs?: number;
  /**
   * The same frame on the system's clock (ms since 1970): a press the page
   * never saw (a global hot key that opened its window) is timed from it.
   */
  paintedAtMs?: number;
  scroll?: { selector: string } & ({ stats: FrameStats } | { error: "not found" | "not scrollable" | "step not reached" });
  /**
   * From the paint of `first` to the first scrolling frame, in ms: the wait
   * for the request's `after` step and its settling frames; absent when the
   * request asked for neither.
   */
  settledMs?: number;
  /**
   * The frames from the paint of `first` to the first scrolling frame: the
   * longest of them (the page held while the rest of the list was taken
   * in) and the steps the page marked in that time, in ms from navigation
   * start; absent when the request asked for no settling.
   */
  settling?: { longestFrameMs: number; steps: Record<string, number> };
  /**
   * How many of the scrolling frames took longer than one 60 Hz refresh, and
   * how many refreshes went by with no new frame; absent without scroll figures.
   */
  budget?: { framesOver: number; refreshesMissed: number };
  /**
   * Where the scrolling frames' time went, when the page can tell: the
   * page's own work on each scroll (the list drawing its rows), and the
   * rest of each frame from its start to the first task after it (the
   * engine's style, layout and painting).
   */
  costs?: { scriptMs: FrameStats; renderMs: FrameStats };
  /**
   * The longest scrolling frame, told apart when the page can time it: what
   * the page's scroll handlers and the engine's drawing took in it, and the
   * longest stretch in it in which the page's main thread ran nothing else
   * (its scripts, the engine's style, layout and painting, or the script
   * engine's collector). A long frame with a short stretch was held outside
   * the page: the page was free and its next frame came late all the same.
   */
  slowest?: SlowestFrame;
  /** The page's own steps (`markStep`) before the first paint, in ms from navigation start. */
  steps?: Record<string, number>;
}

/** What the measurement runs on; the page's own frames and clock unless a test gives its own. */
export interface TimelineEnv {
  /** Calls back at the start of the next frame with that frame's time (from navigation start). */
  frame(callback: (time: number) => void): void;
  query(selector: string): Element | null;
  report(line: string): void;
  /** When the user last pressed a key or a pointer button (from navigation start); null: not yet. */
  lastInput?(): number | null;
  /** The system-clock time of navigation start (ms since 1970); absent: not known. */
  origin?(): number;
  /** The steps the page marked so far, in order. */
  steps?(): readonly { name: string; startTime: number }[];
  /** Starts timing the work of each frame that scrolls `element`; absent: not timed. */
  costs?(element: Element): FrameCosts;
}

/** The timing of the frames that scroll an element. */
export interface FrameCosts {
  /** Called at the start of each scrolling frame. */
  frame(): void;
  /** Stops timing: what the frames cost, and each frame's own figures when they were kept. */
  done(): { scriptMs: FrameStats; renderMs: FrameStats; frames?: FrameTimes };
}

/** Each scrolling frame's figures, by frame, on the page's clock. */
export interface FrameTimes {
  /** When each frame started. */
  starts: number[];
  scriptMs: number[];
  renderMs: number[];
  /** The stretches in which the main thread ran nothing else, from one of its turns to the next. */
  held: { from: number; to: number }[];
}

export interface SlowestFrame {
  /** The frame's place among the scrolling frames, from 0. */
  frame: number;
  intervalMs: number;
  scriptMs: number;
  renderMs: number;
  heldMs: number;
}

/**
 * The longest of the frames `intervals` (frame i from `times.starts[i]` on),
 * with its figures and the longest stretch of `times.held` within it; null
 * without frames.
 */
export function slowestFrame(intervals: readonly number[], times: FrameTimes): SlowestFrame | null {
  if (intervals.length === 0) return null;
  let frame = 0;
  intervals.forEach((ms, i) => void (ms > intervals[frame]! && (frame = i)));
  const from = times.starts[frame] ?? 0;
  const to = from + intervals[frame]!;
  const heldMs = times.held.reduce((longest, h) => Math.max(longest, Math.min(to, h.to) - Math.max(from, h.from)), 0);
  const round = (n: number) => Math.round(n * 100) / 100;
  return {
    frame,
    intervalMs: round(intervals[frame]!),
    scriptMs: round(times.scriptMs[frame] ?? 0),
    renderMs: round(times.renderMs[frame] ?? 0),
    heldMs: round(heldMs),
  };
}

/**
 * A stretch longer than this between two turns of the main thread counts
 * as held: nested timers come every 4 ms or so while the thread is free.
 */
const HELD_FROM_MS = 12;

/**
 * Times the page's scroll handlers (from the first to hear a scroll of
 * `element`, on the document in its capture phase, to the last, added here
 * after the list's own) and each frame from its start to the first task
 * after it.
 */
function pageCosts(element: Element): FrameCosts {
  const script: number[] = [];
  const render: number[] = [];
  const times: FrameTimes = { starts: [], scriptMs: [], renderMs: [], held: [] };
  const current = () => times.starts.length - 1;
  let began: number | null = null;
  let frameAt = 0;
  const start = () => void (began = performance.now());
  const end = () => {
    if (began === null) return;
    const ms = performance.now() - began;
    script.push(ms);
    times.scriptMs[current()] = (times.scriptMs[current()] ?? 0) + ms;
    began = null;
  };
  document.addEventListener("scroll", start, { capture: true, passive: true });
  element.addEventListener("scroll", end, { passive: true });
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const ms = performance.now() - frameAt;
    render.push(ms);
    times.renderMs[current()] = ms;
  };
  // A timer that comes again as soon as it may: where its turns stop for a
  // while, the main thread was held by something.
  let beat = performance.now();
  let beating = true;
  const tick = () => {
    if (!beating) return;
    const now = performance.now();
    if (now - beat > HELD_FROM_MS) times.held.push({ from: beat, to: now });
    beat = now;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return {
    frame() {
      frameAt = performance.now();
      times.starts.push(frameAt);
      channel.port2.postMessage(0);
    },
    done() {
      beating = false;
      document.removeEventListener("scroll", start, { capture: true });
      element.removeEventListener("scroll", end);
      channel.port1.close();
      return { scriptMs: frameStats(script), renderMs: frameStats(render), frames: times };
    },
  };
}

const STEP_PREFIX = "tvl:";
let marking = false;

/**
 * Marks that the page reached a step on its way to the first paint (its
 * script ran, the back end answered, a list arrived), so the report says
 * where the time went. Does nothing unless a measurement was asked for.
 */
export function markStep(name: string): void {
  if (marking) performance.mark(STEP_PREFIX + name);
}

let lastPress: number | null = null;
function notePress(event: Event): void {
  lastPress = event.timeStamp;
}

const pageEnv: TimelineEnv = {
  frame: (callback) => void window.requestAnimationFrame(callback),
  query: (selector) => document.querySelector(selector),
  report: (line) => console.info(line),
  lastInput: () => lastPress,
  origin: () => performance.timeOrigin,
  steps: () =>
    performance
      .getEntriesByType("mark")
      .filter((m) => m.name.startsWith(STEP_PREFIX))
      .map((m) => ({ name: m.name.slice(STEP_PREFIX.length), startTime: m.startTime })),
  costs: pageCosts,
};

function nextFrame(env: TimelineEnv): Promise<number> {
  return new Promise((resolve) => env.frame(resolve));
}

function painted(element: Element | null): boolean {
  if (element === null) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

/** The scrolling element's frame intervals, or why there are none. */
async function scrollFrames(
  request: TimelineRequest,
  env: TimelineEnv,
): Promise<{ selector: string; error: "not found" | "not scrollable" } | { intervals: number[]; costs?: ReturnType<FrameCosts["done"]> }> {
  const element = env.query(request.scroll);
  if (element === null) return { selector: request.scroll, error: "not found" };
  if (element.scrollHeight <= element.clientHeight) return { selector: request.scroll, error: "not scrollable" };
  const intervals: number[] = [];
  let previous = await nextFrame(env);
  let direction = 1;
  const costs = env.costs?.(element);
  for (let i = 0; i < request.frames; ++i) {
    costs?.frame();
    const bottom = element.scrollHeight - element.clientHeight;
    if ((direction > 0 && element.scrollTop >= bottom) || (direction < 0 && element.scrollTop <= 0)) direction = -direction;
    element.scrollTop = Math.min(bottom, Math.max(0, element.scrollTop + direction * request.step));
    const time = await nextFrame(env);
    intervals.push(time - previous);
    previous = time;
  }
  // The last frame's first task runs after this one's start.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return costs ? { intervals, costs: costs.done() } : { intervals };
}

/**
 * Waits for the step the request names and then its settling frames: the
 * time of the last frame waited for and the longest frame from `from` on;
 * null when it asked for neither, false when the step was not reached
 * within the request's time-out.
 */
async function settle(request: TimelineRequest, env: TimelineEnv, from: number): Promise<{ time: number; longest: number } | false | null> {
  if (request.after === "" && request.settle === 0) return null;
  let previous = from;
  let longest = 0;
  const note = (time: number) => {
    longest = Math.max(longest, time - previous);
    previous = time;
    return time;
  };
  let time = note(await nextFrame(env));
  const limit = time + request.timeout;
  while (request.after !== "" && !(env.steps?.() ?? []).some((m) => m.name === request.after)) {
    if (time > limit) return false;
    time = note(await nextFrame(env));
  }
  for (let i = 0; i < request.settle; ++i) time = note(await nextFrame(env));
  return { time, longest };
}

/**
 * Measures what `request` asks for and reports it once. The element counts
 * as painted in the frame after the one whose start first found it laid out:
 * that frame's start is when the page showed it.
 */
export async function measure(request: TimelineRequest, label: string, env: TimelineEnv = pageEnv): Promise<TimelineReport | null> {
  if (request.window !== "" && request.window !== label) return null;
  let firstPaintMs: number | null = null;
  let afterInputMs: number | undefined;
  let paintedAtMs: number | undefined;
  let time = await nextFrame(env);
  markStep("first-frame");
  for (; ; time = await nextFrame(env)) {
    if (painted(env.query(request.first))) {
      const shown = await nextFrame(env);
      firstPaintMs = Math.round(shown * 100) / 100;
      const pressed = env.lastInput?.() ?? null;
      if (pressed !== null && pressed <= shown) afterInputMs = Math.round((shown - pressed) * 100) / 100;
      const origin = env.origin?.();
      if (origin !== undefined) paintedAtMs = Math.round((origin + shown) * 100) / 100;
      break;
    }
    if (time > request.timeout) break;
  }
  const report: TimelineReport = { window: label, first: request.first, firstPaintMs };
  if (afterInputMs !== undefined) report.afterInputMs = afterInputMs;
  if (paintedAtMs !== undefined) report.paintedAtMs = paintedAtMs;
  const round = (n: number) => Math.round(n * 100) / 100;
  const steps = env.steps?.() ?? [];
  if (steps.length > 0) report.steps = Object.fromEntries(steps.map((m) => [m.name, round(m.startTime)]));
  if (firstPaintMs !== null && request.scroll !== "") {
    const paintedAt = firstPaintMs;
    const settled = await settle(request, env, paintedAt);
    if (settled !== null && settled !== false) {
      report.settledMs = round(settled.time - paintedAt);
      const later = (env.steps?.() ?? []).filter((m) => m.startTime > paintedAt);
      report.settling = { longestFrameMs: round(settled.longest), steps: Object.fromEntries(later.map((m) => [m.name, round(m.startTime)])) };
    }
    const scrolled = settled === false ? { selector: request.scroll, error: "step not reached" as const } : await scrollFrames(request, env);
    if (!("intervals" in scrolled)) {
      report.scroll = scrolled;
    } else {
      const { intervals, costs } = scrolled;
      report.scroll = { selector: request.scroll, stats: frameStats(intervals) };
      report.budget = { framesOver: framesOverBudget(intervals), refreshesMissed: refreshesMissed(intervals) };
      if (costs) {
        const { frames, ...figures } = costs;
        report.costs = figures;
        const slowest = frames ? slowestFrame(intervals, frames) : null;
        if (slowest) report.slowest = slowest;
      }
    }
  }
  env.report(`${TIMELINE_PREFIX} ${JSON.stringify(report)}`);
  return report;
}

/** Starts the measurement the shell asked for, if it asked, in the window with this label. */
export function startPageTimeline(label: string): void {
  const bridge = window.__TAVREL__ as { pageTimeline?: unknown } | undefined;
  const request = parseRequest(bridge?.pageTimeline);
  if (request === null) return;
  marking = true;
  markStep("script");
  document.addEventListener("keydown", notePress, { capture: true, passive: true });
  document.addEventListener("pointerdown", notePress, { capture: true, passive: true });
  void measure(request, label);
}
