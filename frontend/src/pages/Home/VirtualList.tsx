// A list that draws only the rows in view (and a few around them), all of
// one height, so a group of tens of thousands of snippets opens and scrolls
// as fast as one of ten.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { observeElementOffset, observeElementRect, useVirtualizer, type Range, type Rect } from "@tanstack/react-virtual";

export const ROW_HEIGHT = 32;
const OVERSCAN = 8;
/** Rows drawn before the list has been measured (a hidden pane, tests). */
const UNMEASURED_ROWS = 24;

/**
 * The rows to draw for the rows in view: from a multiple of half the
 * overscan, so the list is drawn anew only every few rows of scrolling,
 * not at every row.
 */
export function steppedRange({ startIndex, endIndex, count }: Range): number[] {
  if (count === 0) return [];
  const step = OVERSCAN / 2;
  const top = Math.floor(startIndex / step) * step;
  const first = Math.max(0, top - OVERSCAN);
  const last = Math.min(count, Math.max(top + (endIndex - startIndex + 1) + 2 * OVERSCAN, endIndex + 1));
  return Array.from({ length: last - first }, (_, i) => first + i);
}

interface Props<T> {
  items: readonly T[];
  /**
   * How many rows the list will hold when only its first `items` are in yet:
   * it is that tall, and the rows not in are blank until they come.
   */
  expected?: number;
  itemKey: (item: T) => string;
  /** The place of the row with this key among `items`; -1 when none has it. */
  indexOf: (key: string) => number;
  activeKey: string | null;
  onActivate: (item: T) => void;
  renderRow: (item: T, active: boolean) => ReactNode;
  label: string;
  className?: string;
}

/**
 * A list box: Tab reaches it once, the arrow keys, Home, End and the page
 * keys move the choice, and the chosen row is scrolled into view.
 */
export function VirtualList<T>({ items, expected, itemKey, indexOf, activeKey, onActivate, renderRow, label, className }: Props<T>) {
  const box = useRef<HTMLDivElement>(null);
  /** Hands the virtualiser a scroll position the list set itself. */
  const tellOffset = useRef<((offset: number, scrolling: boolean) => void) | null>(null);
  const size = Math.max(items.length, expected ?? 0);

  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: items.length,
    getScrollElement: () => box.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    rangeExtractor: steppedRange,
    initialRect: { width: 0, height: UNMEASURED_ROWS * ROW_HEIGHT },
    // A pane not laid out yet (hidden, or a page without layout) has no
    // height: it draws the first screenful rather than nothing.
    observeElementRect: (instance, cb) =>
      observeElementRect(instance, (rect: Rect) => cb(rect.height > 0 ? rect : { width: rect.width, height: UNMEASURED_ROWS * ROW_HEIGHT })),
    observeElementOffset: (instance, cb) => {
      tellOffset.current = cb;
      return observeElementOffset(instance, cb);
    },
    getItemKey: (index) => itemKey(items[index]!),
    // The list scrolls itself (`reveal`); the virtualiser scrolling it to
    // where it already is as it mounts would lay the page out once more
    // before the first rows are painted.
    scrollToFn: () => {},
  });

  const activeIndex = activeKey === null ? -1 : indexOf(activeKey);

  const reveal = (index: number) => {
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
  };

  // A snippet opened from elsewhere (a hot key, a copy) is scrolled into view.
  useEffect(() => {
    // Only when the chosen row changes, not on every scroll.
    if (activeIndex !== -1) reveal(activeIndex);
  }, [activeIndex]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (items.length === 0) return;
    const page = Math.max(1, Math.floor((box.current?.clientHeight ?? 0) / ROW_HEIGHT) - 1);
    const steps: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    let next: number | null = null;
    if (e.key in steps) next = Math.min(items.length - 1, Math.max(0, (activeIndex === -1 ? -1 : activeIndex) + steps[e.key]!));
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next === null) return;
    e.preventDefault();
    onActivate(items[next]!);
    reveal(next);
  };

  // Scrolling draws its rows within the frame the scroll is painted in (the
  // virtualiser renders synchronously from the scroll event): rows drawn in
  // a task after it would have the engine paint the whole list once more
  // before the next refresh, a scroll step shown in between.
  const rows = virtualizer.getVirtualItems().map(({ index, key, start }) => {
    const item = items[index]!;
    const active = index === activeIndex;
    return (
      <div
        key={key}
        id={`tvl-row-${key}`}
        role="option"
        aria-selected={active}
        aria-posinset={index + 1}
        aria-setsize={size}
        data-snippet-key={key}
        className={active ? "tvl-vrow tvl-vrow-active" : "tvl-vrow"}
        style={{ transform: `translateY(${start}px)`, height: ROW_HEIGHT }}
        onClick={() => onActivate(item)}
      >
        {renderRow(item, active)}
      </div>
    );
  });

  return (
    <div
      ref={box}
      className={className}
      role="listbox"
      tabIndex={0}
      aria-label={label}
      aria-activedescendant={activeIndex === -1 ? undefined : `tvl-row-${activeKey}`}
      onKeyDown={onKeyDown}
    >
      <div className="tvl-vlist-space" style={{ height: size * ROW_HEIGHT }}>
        {rows}
      </div>
    </div>
  );
}
