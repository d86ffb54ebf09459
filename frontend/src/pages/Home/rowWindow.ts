// The rows of a long list that are in view (and a few around them), all of
// one height, so a list of tens of thousands of entries opens and scrolls
// as fast as one of ten. Shared by the snippet list and the group tree.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { observeElementOffset, observeElementRect, type Range, type Rect, type Virtualizer } from "@tanstack/react-virtual";
import { useListWindow } from "../../hooks/listWindow";

export const ROW_HEIGHT = 32;
const OVERSCAN = 8;
/** Rows drawn before the list has been measured (a hidden pane, tests). */
const UNMEASURED_ROWS = 24;

/**
 * The rows to draw for the rows in view: from a multiple of half the
 * overscan, so the list is drawn anew only every few rows of scrolling,
 * not at every row. `around`: how many rows are drawn beyond those in
 * view on each side (none: only those in view).
 */
export function steppedRange({ startIndex, endIndex, count }: Range, around = OVERSCAN): number[] {
  if (count === 0) return [];
  const step = OVERSCAN / 2;
  const top = Math.floor(startIndex / step) * step;
  const first = Math.max(0, top - around);
  const last = Math.min(count, Math.max(top + (endIndex - startIndex + 1) + 2 * around, endIndex + 1));
  return Array.from({ length: last - first }, (_, i) => first + i);
}

/** A pane not laid out yet (hidden, or a page without layout) has no height: it draws the first screenful rather than nothing. */
const measured = (rect: Rect): Rect => (rect.height > 0 ? rect : { width: rect.width, height: UNMEASURED_ROWS * ROW_HEIGHT });

/**
 * The list's size as the engine lays it out, heard from a resize observer
 * and never asked for: asked for as the list mounts, it laid the page out
 * before its first frame, and the rows found in view were drawn and laid
 * out once more before that frame. Until the observer first tells, the
 * window's height stands in: the list is never taller, so the first frame
 * has every row in view, and the rows beyond its foot go in a task after
 * it. Where there is no observer the list is measured at once.
 */
function observeLaidOutRect(instance: Virtualizer<HTMLDivElement, HTMLDivElement>, cb: (rect: Rect) => void): (() => void) | undefined {
  const el = instance.scrollElement;
  const Observer = instance.targetWindow?.ResizeObserver;
  if (!el || !Observer) return observeElementRect(instance, (rect: Rect) => cb(measured(rect)));
  const observer = new Observer((entries) => {
    const entry = entries[entries.length - 1];
    if (!entry) return;
    const box = entry.borderBoxSize?.[0];
    const rect = box ? { width: box.inlineSize, height: box.blockSize } : entry.contentRect;
    cb(measured({ width: Math.round(rect.width), height: Math.round(rect.height) }));
  });
  observer.observe(el, { box: "border-box" });
  return () => observer.disconnect();
}

/** The list's size before it is laid out: the window's height, which it never exceeds. */
const beforeLayout = (): Rect => ({ width: 0, height: typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : UNMEASURED_ROWS * ROW_HEIGHT });

/** Only the rows in view, until the list's first frame has been painted. */
const inViewOnly = (range: Range) => steppedRange(range, 0);

/**
 * False until the frame after the first one the list is drawn in: the rows
 * around those in view, which only a scroll shows, wait for it, and the
 * first paint does not.
 */
function useFirstPaintDone(): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A task after the next frame's start comes after that frame's paint.
    const frame = requestAnimationFrame(() => void (timer = setTimeout(() => setDone(true), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return done;
}

/**
 * The virtualiser of the list of `items` scrolled by `box`, each row known
 * by `keyOf` (a function that stays the same from one drawing to the next),
 * and `reveal`, which scrolls the row at an index into view.
 */
export function useRowWindow<T>(box: RefObject<HTMLDivElement | null>, items: readonly T[], keyOf: (item: T) => string) {
  /** Hands the virtualiser a scroll position the list set itself. */
  const tellOffset = useRef<((offset: number, scrolling: boolean) => void) | null>(null);
  const painted = useFirstPaintDone();
  const virtualizer = useListWindow(box, items, keyOf, {
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    rangeExtractor: painted ? steppedRange : inViewOnly,
    initialRect: beforeLayout(),
    observeElementRect: observeLaidOutRect,
    observeElementOffset: (instance, cb) => {
      tellOffset.current = cb;
      return observeElementOffset(instance, cb);
    },
  });

  const reveal = useCallback((index: number) => {
    const el = box.current;
    if (!el) return;
    const top = index * ROW_HEIGHT;
    let next = el.scrollTop;
    if (top < next) next = top;
    else if (top + ROW_HEIGHT > next + el.clientHeight) next = top + ROW_HEIGHT - el.clientHeight;
    if (next === el.scrollTop) return;
    el.scrollTop = next;
    // Drawn from the position asked for: the scroll event may come a frame later.
    tellOffset.current?.(next, false);
  }, [box]);

  /** Rows a page key moves by: a screenful less one. */
  const pageRows = () => Math.max(1, Math.floor((box.current?.clientHeight ?? 0) / ROW_HEIGHT) - 1);

  return { virtualizer, reveal, pageRows };
}

/**
 * The index the list keys move the choice to from `current` (-1: none) in a
 * list of `count` rows; null for any other key.
 */
export function steppedIndex(key: string, current: number, count: number, page: number): number | null {
  if (count === 0) return null;
  const steps: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
  if (key in steps) return Math.min(count - 1, Math.max(0, current + steps[key]!));
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}
