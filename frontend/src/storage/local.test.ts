import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_LAYOUT, readLocal, readOptional, writeLocal } from "./local";

afterEach(() => localStorage.clear());

describe("local-storage defaults", () => {
  it.each([
    ["theme", "gilded"],
    ["tavrel-settings-selected", "general-interface"],
    ["tsc-layout", { group: true, groupEditor: false, snippet: false, snippetEditor: false, welcome: true }],
    ["expandedKeys", []],
    ["tavrel-selected-group-keys", []],
    ["tavrel-show-snippet-count", false],
    ["tavrel-snippet-editor-readonly", false],
    ["tavrel-plugin-manifest-mode", "form"],
    ["tavrel-buildin-picker", "identity"],
    ["tavrel-search-window-mode", "search"],
    ["custom-theme-tokens", {}],
    ["plugin-tab-installed-expanded", true],
  ] as const)("%s defaults to %j", (key, value) => {
    expect(readLocal(key)).toEqual(value);
  });

  it("reads what was written", () => {
    writeLocal("expandedKeys", ["a", "b"]);
    writeLocal("tavrel-show-snippet-count", true);
    expect(readLocal("expandedKeys")).toEqual(["a", "b"]);
    expect(readLocal("tavrel-show-snippet-count")).toBe(true);
  });

  it.each([
    ["expandedKeys", "{not json", []],
    ["expandedKeys", '"a"', []],
    ["tavrel-show-snippet-count", '"yes"', false],
    ["theme", "dark", "dark"],
  ] as const)("a damaged %s (%s) reads as %j", (key, raw, value) => {
    localStorage.setItem(key, raw);
    expect(readLocal(key)).toEqual(value);
  });

  it("a default is never shared with the caller", () => {
    readLocal("expandedKeys").push("x");
    expect(readLocal("expandedKeys")).toEqual([]);
  });

  it("a partial layout keeps the other panes' defaults", () => {
    localStorage.setItem("tsc-layout", JSON.stringify({ snippet: true }));
    expect(readLocal("tsc-layout")).toEqual({ ...DEFAULT_LAYOUT, snippet: true });
  });

  it("keys without a default read null; the AI draft is plain text", () => {
    expect(readOptional("snippet-sort-config")).toBeNull();
    writeLocal("ai-tab-draft", '{"not": json');
    expect(localStorage.getItem("ai-tab-draft")).toBe('{"not": json');
    expect(readOptional("ai-tab-draft")).toBe('{"not": json');
  });
});
