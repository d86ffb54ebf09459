import { describe, expect, it } from "vitest";
import {
  clipboardKeyAction,
  navKey,
  renderedRange,
  scrollToShow,
  totalHeight,
  type KeyInput,
  type ListContext,
} from "./clipboardList";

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

describe("virtualised clipboard list", () => {
  it("rows of 80 px with 8 px gaps and 52 px of padding at the end", () => {
    expect(totalHeight(0)).toBe(52);
    expect(totalHeight(1)).toBe(80 + 52);
    expect(totalHeight(10_000)).toBe(10_000 * 88 - 8 + 52);
  });

  it.each([
    ["top of the list", 0, 440, 10_000, { start: 0, end: 10 }],
    ["scrolled into the middle", 88 * 100, 440, 10_000, { start: 94, end: 110 }],
    ["a partly visible row counts", 88 * 100 + 40, 440, 10_000, { start: 94, end: 111 }],
    ["near the end", 88 * 9_995, 440, 10_000, { start: 9_989, end: 9_999 }],
    ["a short list", 0, 440, 3, { start: 0, end: 2 }],
    ["an empty list", 0, 440, 0, { start: 0, end: -1 }],
  ])("%s", (_name, scrollTop, viewport, count, range) => {
    expect(renderedRange(scrollTop, viewport, count)).toEqual(range);
  });

  it("scrolls just enough to show the selected row", () => {
    expect(scrollToShow(0, 500, 440)).toBe(0);
    expect(scrollToShow(10, 0, 440)).toBe(880 + 80 - 440);
    expect(scrollToShow(3, 200, 440)).toBe(200);
  });
});
