// The clipboard panel's keyboard map and the layout of its virtualised
// list. Keys arrive from the page itself and, while the panel is not key,
// replayed from "clipboard-nav"; both go through `clipboardKeyAction`.

export interface KeyInput {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export interface ListContext {
  count: number;
  selected: number;
  /** The clipboard setting `autoPaste`: "single" pastes on Enter alone. */
  autoPaste: string;
  /** Whether the selected entry is text (only text can be edited). */
  selectedIsText: boolean;
}

export type ClipboardAction =
  | { type: "select"; index: number }
  | { type: "activate" }
  | { type: "paste" }
  | { type: "copy" }
  | { type: "delete" }
  | { type: "edit" }
  | { type: "toggle-favorite" }
  | { type: "close" };

/** The "clipboard-nav" payload as a key input. */
export function navKey(payload: { key?: string; code?: string; ctrl?: boolean; shift?: boolean; alt?: boolean }): KeyInput {
  return { key: payload.key ?? "", code: payload.code, ctrlKey: !!payload.ctrl, shiftKey: !!payload.shift, altKey: !!payload.alt };
}

/** The digit of Option/Alt with 1 to 9: by the physical key, since Option changes the character typed. */
function optionDigit(input: KeyInput): number | null {
  const fromCode = /^(?:Digit|Numpad)([1-9])$/.exec(input.code ?? "");
  if (fromCode) return Number(fromCode[1]);
  return /^[1-9]$/.test(input.key) ? Number(input.key) : null;
}

/** What a key does in the list; null when the list does not answer it. */
export function clipboardKeyAction(input: KeyInput, list: ListContext): ClipboardAction | null {
  const mod = !!(input.ctrlKey || input.metaKey);
  const key = input.key.length === 1 ? input.key.toLowerCase() : input.key;
  if (input.altKey && !mod) {
    const digit = optionDigit(input);
    if (digit !== null) return digit <= list.count ? { type: "select", index: digit - 1 } : null;
  }
  if (key === "ArrowDown" || key === "ArrowUp") {
    if (list.count === 0) return null;
    const step = key === "ArrowDown" ? 1 : -1;
    return { type: "select", index: (list.selected + step + list.count) % list.count };
  }
  // Escape puts the panel away, from the search field too.
  if (key === "Escape" && !mod && !input.altKey && !input.shiftKey) return { type: "close" };
  if (list.count === 0) return null;
  if (key === "Enter") {
    if (mod) return { type: "paste" };
    if (input.shiftKey) return { type: "copy" };
    return list.autoPaste === "single" ? { type: "paste" } : { type: "activate" };
  }
  if (key === "Delete" || key === "Backspace" || (mod && key === "d")) return { type: "delete" };
  if (mod && key === "c") return { type: "copy" };
  if (mod && key === "e") return list.selectedIsText ? { type: "edit" } : null;
  if (mod && key === "s") return { type: "toggle-favorite" };
  return null;
}

export const ROW_HEIGHT = 80;
export const ROW_GAP = 8;
export const OVERSCAN = 6;
export const END_PADDING = 52;

/**
 * The virtualiser's layout of the list: rows of 80 px with 8 px between
 * them, 6 drawn beyond the view on each side, and room at the end for the
 * buttons over the list's foot.
 */
export const LIST_LAYOUT = {
  estimateSize: () => ROW_HEIGHT,
  gap: ROW_GAP,
  paddingEnd: END_PADDING,
  overscan: OVERSCAN,
} as const;

/**
 * Rows left beyond those drawn when the next page is asked for: half a page
 * of the store's 50, so that its answer is in long before the user scrolls
 * to the end of the rows loaded.
 */
export const LOAD_AHEAD = 25;

/** Whether the rows drawn up to `end` are near enough the end of `count` loaded to ask for more. */
export function nearEnd(end: number, count: number): boolean {
  return count > 0 && end >= count - 1 - LOAD_AHEAD;
}

/** The scroll position that brings a row from `top` to `bottom` fully into view, moving as little as possible. */
export function scrollToShow(top: number, bottom: number, scrollTop: number, viewport: number): number {
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return scrollTop;
}
