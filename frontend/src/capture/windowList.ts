// The windows the overlay offers in window mode: which the capture settings
// let it offer, and when the list is asked for again. Answers that arrive
// after the session changed belong to another picture and are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, request } from "../bridge/bridge";
import type { GetWindowsOptions } from "../bridge/commands";
import {
  WINDOW_FIRST_POLL_MS,
  WINDOW_MIN_GAP_MS,
  WINDOW_POLL_ADJUSTING_MS,
  WINDOW_POLL_MS,
  type WindowInfo,
} from "../pages/Capture/capture";

/** After a new monitor image the windows under it may have moved. */
export const WINDOW_AFTER_BACKGROUND_MS = 1200;
export const DEFAULT_CHILD_MIN = 12;

export interface WindowDetection {
  /** Offer windows at all. */
  enabled: boolean;
  /** Offer the elements inside windows, down to a size. */
  includeChildren: boolean;
  minWidth: number;
  minHeight: number;
}

const size = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : DEFAULT_CHILD_MIN);

/** What the behaviour part of the capture settings asks of detection. */
export function windowDetection(captureConfig: unknown): WindowDetection {
  const raw = captureConfig !== null && typeof captureConfig === "object" ? (captureConfig as { behavior?: unknown }).behavior : undefined;
  const b = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return {
    enabled: b.autoDetectWindow !== false,
    includeChildren: b.autoDetectUiElements === true,
    minWidth: size(b.childWindowMinWidth),
    minHeight: size(b.childWindowMinHeight),
  };
}

/** The options of `get_windows`; the size filter only matters where children are asked for. */
export function windowListOptions(d: WindowDetection): GetWindowsOptions {
  return d.includeChildren ? { includeChildren: true, childFilter: { minWidth: d.minWidth, minHeight: d.minHeight } } : { includeChildren: false };
}

/** The list as offered: without children when they are not asked for, and without those too small to aim at. */
export function offeredWindows(list: readonly WindowInfo[], d: WindowDetection): WindowInfo[] {
  if (!d.enabled) return [];
  return list.map((w) => {
    const children = d.includeChildren ? (w.children ?? []).filter((c) => c.width >= d.minWidth && c.height >= d.minHeight) : [];
    return { ...w, children };
  });
}

export interface WindowListInput {
  /** Windows are wanted now (window mode, choosing or adjusting, the overlay ready). */
  active: boolean;
  /** A selected window is being adjusted: the list is asked for less often. */
  adjusting: boolean;
  /** A drag selection is under way: no request then. */
  dragging: () => boolean;
  captureConfig: () => unknown;
}

/**
 * The window list of the overlay's monitor: asked for a little after the
 * overlay opens or gains focus and after each new monitor image, then now
 * and then, never twice within 1.5 s. A session reset empties it, and an
 * answer to a request made before the reset is dropped.
 */
export function useWindowList({ active, adjusting, dragging, captureConfig }: WindowListInput) {
  const [windows, setWindows] = useState<WindowInfo[]>([]);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const generation = useRef(0);
  const asked = useRef(Number.NEGATIVE_INFINITY);
  const live = useRef({ active, dragging, captureConfig });
  live.current = { active, dragging, captureConfig };

  const ask = useCallback(async () => {
    const { active: wanted, dragging: inDrag, captureConfig: settings } = live.current;
    if (!wanted || inDrag() || Date.now() - asked.current < WINDOW_MIN_GAP_MS) return;
    const detection = windowDetection(settings());
    if (!detection.enabled) return setWindows([]);
    asked.current = Date.now();
    const mine = ++generation.current;
    const answer = await request("get_windows", { options: windowListOptions(detection) });
    if (mine !== generation.current) return;
    if (answer.kind === "ok" && Array.isArray(answer.value)) setWindows(offeredWindows(answer.value, windowDetection(live.current.captureConfig())));
    else if (answer.kind === "not-available") setUnavailable(answer.command);
  }, []);

  // Requests prompted by the back end or the window, each after its delay.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        void ask();
      }, ms);
      timers.add(timer);
    };
    const reset = () => {
      generation.current += 1;
      asked.current = Number.NEGATIVE_INFINITY;
      setWindows([]);
    };
    const onFocus = () => later(WINDOW_FIRST_POLL_MS);
    window.addEventListener("focus", onFocus);
    const stops = [
      listen("capture-background-ready", () => later(WINDOW_AFTER_BACKGROUND_MS)),
      listen("capture-session-reset", reset),
      listen("capture-reset", reset),
    ];
    return () => {
      window.removeEventListener("focus", onFocus);
      stops.forEach((s) => s());
      timers.forEach(clearTimeout);
    };
  }, [ask]);

  // The first request once windows are wanted, then the polling, slower
  // while a chosen window is adjusted.
  useEffect(() => {
    if (!active) return;
    const first = setTimeout(() => void ask(), WINDOW_FIRST_POLL_MS);
    return () => clearTimeout(first);
  }, [active, ask]);
  useEffect(() => {
    if (!active) return;
    const every = setInterval(() => void ask(), adjusting ? WINDOW_POLL_ADJUSTING_MS : WINDOW_POLL_MS);
    return () => clearInterval(every);
  }, [active, adjusting, ask]);

  return { windows, unavailable };
}
