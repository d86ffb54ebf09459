// A list box that draws only the rows in view (rowWindow), so a group of
// tens of thousands of snippets opens and scrolls as fast as one of ten.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { ROW_HEIGHT, steppedIndex, useRowWindow } from "./rowWindow";

interface Props<T> {
  items: readonly T[];
  /**
   * How many rows the list will hold when only its first `items` are in yet:
   * it is that tall, and the rows not in are blank until they come.
   */
  expected?: number;
  /** A row's key; the same function at every drawing, or the list lays every row out again. */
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
  const size = Math.max(items.length, expected ?? 0);
  const { virtualizer, reveal, pageRows } = useRowWindow(box, items, itemKey);

  const activeIndex = activeKey === null ? -1 : indexOf(activeKey);

  // A snippet opened from elsewhere (a hot key, a copy) is scrolled into view.
  useEffect(() => {
    // Only when the chosen row changes, not on every scroll.
    if (activeIndex !== -1) reveal(activeIndex);
  }, [activeIndex, reveal]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // Taken by a keyboard drag around the list.
    if (e.defaultPrevented) return;
    const next = steppedIndex(e.key, activeIndex, items.length, pageRows());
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
