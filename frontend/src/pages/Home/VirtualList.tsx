// A list that draws only the rows in view (and a few around them), all of
// one height, so a group of tens of thousands of snippets opens and scrolls
// as fast as one of ten.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";

export const ROW_HEIGHT = 32;
const OVERSCAN = 8;
/** Rows drawn before the list has been measured (a hidden pane, tests). */
const UNMEASURED_ROWS = 24;

/**
 * The first row in view, rounded down to a multiple of half the overscan:
 * the list is drawn again only every few rows of scrolling, not every pixel.
 */
export function scrollStep(scrollTop: number): number {
  const step = OVERSCAN / 2;
  return Math.floor(Math.max(0, scrollTop) / ROW_HEIGHT / step) * step;
}

/** The first and last (exclusive) row to draw for a scroll position. */
export function visibleRange(count: number, scrollTop: number, viewHeight: number): [number, number] {
  const rows = viewHeight > 0 ? Math.ceil(viewHeight / ROW_HEIGHT) : UNMEASURED_ROWS;
  const top = scrollStep(scrollTop);
  const first = Math.max(0, top - OVERSCAN);
  const last = Math.min(count, top + rows + 2 * OVERSCAN);
  return [first, Math.max(first, last)];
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
  // Kept as the rounded first row, so scrolling within a few rows draws nothing.
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewHeight(el.clientHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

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
    setScrollTop(scrollStep(next) * ROW_HEIGHT);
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

  const size = Math.max(items.length, expected ?? 0);
  const [first, last] = visibleRange(items.length, scrollTop, viewHeight);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const item = items[i]!;
    const key = itemKey(item);
    const active = i === activeIndex;
    rows.push(
      <div
        key={key}
        id={`tvl-row-${key}`}
        role="option"
        aria-selected={active}
        aria-posinset={i + 1}
        aria-setsize={size}
        data-snippet-key={key}
        className={active ? "tvl-vrow tvl-vrow-active" : "tvl-vrow"}
        style={{ transform: `translateY(${i * ROW_HEIGHT}px)`, height: ROW_HEIGHT }}
        onClick={() => onActivate(item)}
      >
        {renderRow(item, active)}
      </div>,
    );
  }

  return (
    <div
      ref={box}
      className={className}
      role="listbox"
      tabIndex={0}
      aria-label={label}
      aria-activedescendant={activeIndex === -1 ? undefined : `tvl-row-${activeKey}`}
      onKeyDown={onKeyDown}
      onScroll={(e) => {
        const top = scrollStep(e.currentTarget.scrollTop) * ROW_HEIGHT;
        // Drawn within the frame the scroll is painted in (the scroll event
        // comes at its start): rows drawn in a task after it would have the
        // engine paint the whole list once more before the next refresh,
        // and run that frame early, a scroll step shown in between.
        flushSync(() => setScrollTop(top));
      }}
    >
      <div className="tvl-vlist-space" style={{ height: size * ROW_HEIGHT }}>
        {rows}
      </div>
    </div>
  );
}
