// The search panel's hits: a whole library can match a short word, so only
// the rows in view (and a few around them) are drawn, all of one height.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { observeElementRect, type Rect } from "@tanstack/react-virtual";
import { useListWindow } from "../../hooks/listWindow";

export const RESULT_ROW_HEIGHT = 28;
/** Rows drawn before the list has been measured (a page without layout): as many as its greatest height holds. */
const UNMEASURED_ROWS = 13;

interface Props<T> {
  rows: readonly T[];
  current: T | undefined;
  rowKey: (row: T) => string;
  label: string;
  onPick: (index: number) => void;
  onRun: (row: T) => void;
  renderRow: (row: T) => ReactNode;
}

export function ResultList<T>({ rows, current, rowKey, label, onPick, onRun, renderRow }: Props<T>) {
  const box = useRef<HTMLDivElement>(null);
  const virtualizer = useListWindow(box, rows, rowKey, {
    estimateSize: () => RESULT_ROW_HEIGHT,
    overscan: 6,
    initialRect: { width: 0, height: UNMEASURED_ROWS * RESULT_ROW_HEIGHT },
    observeElementRect: (instance, cb) =>
      observeElementRect(instance, (rect: Rect) => cb(rect.height > 0 ? rect : { width: rect.width, height: UNMEASURED_ROWS * RESULT_ROW_HEIGHT })),
  });

  // The row the arrows moved to is brought into view, moving the list as little as possible.
  const index = current === undefined ? -1 : rows.indexOf(current);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || index < 0) return;
    const top = index * RESULT_ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (el.clientHeight > 0 && top + RESULT_ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + RESULT_ROW_HEIGHT - el.clientHeight;
  }, [index]);

  return (
    <div ref={box} className="tvl-search-results" role="listbox" aria-label={label}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map(({ index: i, key, start }) => {
          const row = rows[i]!;
          return (
            <div
              key={key}
              role="option"
              aria-selected={row === current}
              data-file-key={key}
              className="tvl-search-row"
              style={{ transform: `translateY(${start}px)` }}
              onClick={() => onPick(i)}
              onDoubleClick={() => onRun(row)}
            >
              {renderRow(row)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
