// Widths of the group tree and the snippet list, dragged (or moved with the
// arrow keys) at each pane's right edge, kept per layout under
// "tvl-home-workbench:" and the names of the shown panes.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useT } from "../../i18n/i18n";
import { readOptional, writeLocal, type PaneLayout } from "../../storage/local";
import "./panes.css";

export type SizedPane = "group" | "snippet";
export type PaneSizes = Partial<Record<SizedPane, number>>;

export const MIN_PANE_WIDTH = 160;
export const MAX_PANE_WIDTH = 640;
const KEY_STEP = 16;
/** The widths a pane takes when none is kept, and the narrowest it goes in a narrow window. */
const DEFAULT_WIDTH: Record<SizedPane, number> = { group: 260, snippet: 340 };
const NARROWEST: Record<SizedPane, number> = { group: MIN_PANE_WIDTH, snippet: 200 };
/** What the editor keeps however narrow the window: its fields whole. */
export const EDITOR_MIN_WIDTH = 360;

/** The key the sizes of this layout are kept under. */
export function sizesKey(layout: PaneLayout): string {
  const shown = (Object.keys(layout) as (keyof PaneLayout)[]).filter((pane) => layout[pane]);
  return "tvl-home-workbench:" + shown.join("+");
}

export function clampWidth(width: number): number {
  return Math.round(Math.min(MAX_PANE_WIDTH, Math.max(MIN_PANE_WIDTH, width)));
}

/** The kept sizes of a layout; a damaged entry gives none. */
export function readSizes(key: string): PaneSizes {
  const kept = readOptional<Record<string, unknown>>(key);
  const sizes: PaneSizes = {};
  if (kept === null || typeof kept !== "object") return sizes;
  for (const pane of ["group", "snippet"] as const) {
    const width = kept[pane];
    if (typeof width === "number" && Number.isFinite(width)) sizes[pane] = clampWidth(width);
  }
  return sizes;
}

/**
 * The grid columns of the shown panes: each list at its kept width (or its
 * default) where the window has room, narrower where it has not, down to
 * its narrowest, so that the editor keeps room for its fields; the last
 * column takes what is left, so the status bar under them always spans the
 * window.
 */
export function layoutColumns(layout: PaneLayout, editorArea: boolean, sizes: PaneSizes = {}): string {
  const columns: string[] = [];
  const shown = (["group", "snippet"] as const).filter((pane) => layout[pane]);
  shown.forEach((pane, index) => {
    const narrowest = Math.min(NARROWEST[pane], sizes[pane] ?? DEFAULT_WIDTH[pane]);
    const last = !editorArea && index === shown.length - 1;
    columns.push(`minmax(${narrowest}px, ${last ? "1fr" : `${sizes[pane] ?? DEFAULT_WIDTH[pane]}px`})`);
  });
  if (editorArea) columns.push(columns.length === 0 ? "1fr" : `minmax(${EDITOR_MIN_WIDTH}px, 1fr)`);
  return columns.length === 0 ? "1fr" : columns.join(" ");
}

export function usePaneSizes(layout: PaneLayout) {
  const key = sizesKey(layout);
  const [sizes, setSizes] = useState<PaneSizes>(() => readSizes(key));
  useEffect(() => setSizes(readSizes(key)), [key]);
  const resize = useCallback(
    (pane: SizedPane, width: number, keep: boolean) => {
      setSizes((current) => {
        const next = { ...current, [pane]: clampWidth(width) };
        if (keep) writeLocal(key, next);
        return next;
      });
    },
    [key],
  );
  return { sizes, resize };
}

/** The handle at a pane's right edge. */
export function PaneResizer({ pane, width, onResize }: { pane: SizedPane; width: number | undefined; onResize: (pane: SizedPane, width: number, keep: boolean) => void }) {
  const t = useT();
  const drag = useRef<{ x: number; width: number } | null>(null);
  const current = (el: HTMLElement) => width ?? el.parentElement?.getBoundingClientRect().width ?? MIN_PANE_WIDTH;
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    drag.current = { x: e.clientX, width: current(e.currentTarget) };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current) onResize(pane, drag.current.width + e.clientX - drag.current.x, false);
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    onResize(pane, drag.current.width + e.clientX - drag.current.x, true);
    drag.current = null;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowLeft" ? -KEY_STEP : e.key === "ArrowRight" ? KEY_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    onResize(pane, current(e.currentTarget) + step, true);
  };
  return (
    <div
      className="tvl-pane-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={t(`home.panes.resize.${pane}`)}
      aria-valuemin={MIN_PANE_WIDTH}
      aria-valuemax={MAX_PANE_WIDTH}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (drag.current = null)}
      onKeyDown={onKeyDown}
    />
  );
}
