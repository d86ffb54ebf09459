import { afterEach, describe, expect, it } from "vitest";
import { runScopeHandlers } from "@codemirror/view";
import { cleanup } from "@testing-library/react";
import { hotkeyLabel } from "../../../settings/hotkeyText";
import { homeLibrary } from "../homeTestLibrary";
import { EDITOR_KEYS, editorAction, TOOLS_WITH_KEYS, toolKeys } from "./editorKeys";
import { codeView, openFile, richEditor } from "./testEditor";

const press = (code: string, mods: { alt?: boolean; shift?: boolean; ctrl?: boolean; meta?: boolean } = { alt: true, shift: true }) =>
  editorAction({ code, altKey: !!mods.alt, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta });

describe("the snippet editor's key map", () => {
  it.each([
    ["KeyR", undefined, { type: "readonly" }],
    ["KeyN", undefined, { type: "addFile" }],
    ["Digit1", undefined, { type: "tool", index: 0 }],
    ["Digit9", undefined, { type: "tool", index: 8 }],
    ["Numpad3", undefined, { type: "tool", index: 2 }],
    // No tool before the first.
    ["Digit0", undefined, null],
    // The code editor's own block comment.
    ["KeyA", undefined, null],
    // One modifier short, or one more: another program's or editor's chord.
    ["KeyR", { alt: true }, null],
    ["KeyR", { shift: true }, null],
    ["Digit1", { alt: true }, null],
    ["KeyR", { alt: true, shift: true, ctrl: true }, null],
    ["Digit1", { alt: true, shift: true, meta: true }, null],
  ])("%s %j asks for %j", (code, mods, action) => {
    expect(press(code, mods)).toEqual(action);
  });

  it("names a shortcut for the first nine pinned tools and none after", () => {
    expect([0, 8, 9, -1].map(toolKeys)).toEqual(["Alt+Shift+1", "Alt+Shift+9", "", ""]);
    expect(TOOLS_WITH_KEYS).toBe(9);
  });
});

/** Every shortcut as the keyboard sends it: its key, its place and its legacy code. */
const SHORTCUTS = [
  { name: EDITOR_KEYS.readonly, key: "R", code: "KeyR", keyCode: 82 },
  { name: EDITOR_KEYS.addFile, key: "N", code: "KeyN", keyCode: 78 },
  ...Array.from({ length: TOOLS_WITH_KEYS }, (_, i) => ({ name: toolKeys(i), key: "!@#$%^&*("[i]!, code: `Digit${i + 1}`, keyCode: 49 + i })),
];
const keydown = (s: { key: string; code: string; keyCode: number }) =>
  new KeyboardEvent("keydown", { key: s.key, code: s.code, keyCode: s.keyCode, altKey: true, shiftKey: true, bubbles: true, cancelable: true });

describe("the snippet editor's shortcuts beside the others", () => {
  afterEach(cleanup);

  it("are each of the editor's own", () => {
    for (const s of SHORTCUTS) expect(press(s.code)).not.toBeNull();
  });

  it("are none of the code editor's keys", async () => {
    await openFile(homeLibrary(), { env: "shell", content: "echo hi" });
    const view = codeView();
    expect(SHORTCUTS.filter((s) => runScopeHandlers(view, keydown(s), "editor")).map((s) => s.name)).toEqual([]);
    expect(view.state.doc.toString()).toBe("echo hi");
    // The check sees a key the editor binds: Alt+Shift+Down copies the line.
    expect(runScopeHandlers(view, keydown({ key: "ArrowDown", code: "ArrowDown", keyCode: 40 }), "editor")).toBe(true);
    expect(view.state.doc.toString()).toBe("echo hi\necho hi");
  });

  it("are none of the rich-text editor's keys", async () => {
    await openFile(homeLibrary(), { env: "rich", content: "<p>Hi</p>" });
    const { view } = richEditor();
    const handled = (e: KeyboardEvent) => !!view.someProp("handleKeyDown", (f) => f(view, e));
    // The check sees a key the editor binds: Ctrl+B is bold.
    expect(handled(new KeyboardEvent("keydown", { key: "b", code: "KeyB", keyCode: 66, ctrlKey: true }))).toBe(true);
    expect(SHORTCUTS.filter((s) => handled(keydown(s))).map((s) => s.name)).toEqual([]);
  });

  it("are none of the program's hot keys as it starts out", () => {
    const defaults = ["⌘+,", "⌘+⇧+A", "⌃+⇧+G"].map(hotkeyLabel);
    expect(defaults).toEqual(["Ctrl+,", "Ctrl+Shift+A", "Ctrl+Shift+G"]);
    expect(SHORTCUTS.map((s) => s.name).filter((name) => defaults.includes(name))).toEqual([]);
  });
});
