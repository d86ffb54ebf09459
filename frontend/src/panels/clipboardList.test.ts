import { describe, expect, it } from "vitest";
import { Virtualizer } from "@tanstack/react-virtual";
import { clipboardKeyAction, LIST_LAYOUT, navKey, nearEnd, scrollToShow, type KeyInput, type ListContext } from "./clipboardList";

const list: ListContext = { count: 5, selected: 0, autoPaste: "double", selectedIsText: true };

describe("clipboard keyboard map", () => {
  it.each<[string, KeyInput, Partial<ListContext>, unknown]>([
    ["Option-3 by its physical key", { key: "£", code: "Digit3", altKey: true }, {}, { type: "select", index: 2 }],
    ["Option-9 beyond the list", { key: "9", code: "Digit9", altKey: true }, {}, null],
    ["a digit without Option", { key: "3", code: "Digit3" }, {}, null],
    ["down", { key: "ArrowDown" }, { selected: 1 }, { type: "select", index: 2 }],
    ["down from the last wraps", { key: "ArrowDown" }, { selected: 4 }, { type: "select", index: 0 }],
    ["up from the first wraps", { key: "ArrowUp" }, {}, { type: "select", index: 4 }],
    ["arrows on an empty list", { key: "ArrowUp" }, { count: 0 }, null],
    ["Enter acts like a double click", { key: "Enter" }, {}, { type: "activate" }],
    ["Enter pastes when auto-paste is single", { key: "Enter" }, { autoPaste: "single" }, { type: "paste" }],
    ["Command-Enter pastes", { key: "Enter", metaKey: true }, {}, { type: "paste" }],
    ["Control-Enter pastes", { key: "Enter", ctrlKey: true }, {}, { type: "paste" }],
    ["Shift-Enter copies", { key: "Enter", shiftKey: true }, { autoPaste: "single" }, { type: "copy" }],
    ["Enter on an empty list", { key: "Enter" }, { count: 0 }, null],
    ["Delete", { key: "Delete" }, {}, { type: "delete" }],
    ["Backspace", { key: "Backspace" }, {}, { type: "delete" }],
    ["Control-D", { key: "d", ctrlKey: true }, {}, { type: "delete" }],
    ["Command-C copies", { key: "c", metaKey: true }, {}, { type: "copy" }],
    ["Command-E edits text", { key: "E", metaKey: true, shiftKey: true }, {}, { type: "edit" }],
    ["Command-E on an image", { key: "e", metaKey: true }, { selectedIsText: false }, null],
    ["Control-S toggles the favourite", { key: "s", ctrlKey: true }, {}, { type: "toggle-favorite" }],
    ["a plain letter", { key: "s" }, {}, null],
    ["Escape puts the panel away", { key: "Escape" }, {}, { type: "close" }],
    ["Escape on an empty list too", { key: "Escape" }, { count: 0 }, { type: "close" }],
  ])("%s", (_name, input, context, action) => {
    expect(clipboardKeyAction(input, { ...list, ...context })).toEqual(action);
  });

  it("replays the forwarded key of clipboard-nav", () => {
    const input = navKey({ key: "Enter", code: "Enter", ctrl: true, shift: false, alt: false });
    expect(clipboardKeyAction(input, list)).toEqual({ type: "paste" });
  });
});

/** The library's virtualiser laid out as the list is, scrolled to `scrollTop` in a view `viewport` px high. */
function laidOut(count: number, scrollTop: number, viewport: number) {
  const v = new Virtualizer<HTMLDivElement, HTMLDivElement>({
    ...LIST_LAYOUT,
    count,
    getScrollElement: () => document.createElement("div"),
    observeElementRect: (_instance, cb) => cb({ width: 400, height: viewport }),
    observeElementOffset: (_instance, cb) => cb(scrollTop, false),
    scrollToFn: () => {},
  });
  v._willUpdate();
  return v;
}

describe("virtualised clipboard list", () => {
  it("rows of 80 px with 8 px gaps and 52 px of padding at the end", () => {
    expect(laidOut(0, 0, 440).getTotalSize()).toBe(52);
    expect(laidOut(1, 0, 440).getTotalSize()).toBe(80 + 52);
    expect(laidOut(10_000, 0, 440).getTotalSize()).toBe(10_000 * 88 - 8 + 52);
    expect(laidOut(10_000, 0, 440).measurementsCache[100]).toMatchObject({ start: 8800, end: 8880 });
  });

  it.each([
    // The row whose top lies on the view's bottom edge is drawn too.
    ["top of the list", 0, 440, 10_000, { start: 0, end: 11 }],
    ["scrolled into the middle", 88 * 100, 440, 10_000, { start: 94, end: 111 }],
    ["a partly visible row counts", 88 * 100 + 40, 440, 10_000, { start: 94, end: 111 }],
    ["near the end", 88 * 9_995, 440, 10_000, { start: 9_989, end: 9_999 }],
    ["a short list", 0, 440, 3, { start: 0, end: 2 }],
    ["a history of 100,000", 88 * 99_990, 440, 100_000, { start: 99_984, end: 99_999 }],
  ])("%s", (_name, scrollTop, viewport, count, range) => {
    const drawn = laidOut(count, scrollTop, viewport).getVirtualItems();
    expect({ start: drawn[0]!.index, end: drawn.at(-1)!.index }).toEqual(range);
    expect(drawn.length).toBe(range.end - range.start + 1);
  });

  it("draws no row of an empty list", () => {
    expect(laidOut(0, 0, 440).getVirtualItems()).toEqual([]);
  });

  it("scrolls just enough to show the selected row", () => {
    const rows = laidOut(20, 0, 440).measurementsCache;
    const show = (index: number, scrollTop: number) => scrollToShow(rows[index]!.start, rows[index]!.end, scrollTop, 440);
    expect(show(0, 500)).toBe(0);
    expect(show(10, 0)).toBe(880 + 80 - 440);
    expect(show(3, 200)).toBe(200);
  });

  it("asks for more rows once those drawn come within half a page of the end", () => {
    expect([nearEnd(23, 50), nearEnd(24, 50), nearEnd(49, 50), nearEnd(-1, 0)]).toEqual([false, true, true, false]);
  });
});
