import { describe, expect, it } from "vitest";
import { hotkeyFromEvent, hotkeyLabel, storedHotkey } from "./hotkeyText";

describe("a stored hot key as this desktop names it", () => {
  it.each([
    ["⌘+⇧+C", "Ctrl+Shift+C"], // the command key presses Control here
    ["⌃+⌥+C", "Ctrl+Alt+C"],
    ["⌘+,", "Ctrl+,"],
    ["⌃+⇧+G", "Ctrl+Shift+G"],
    ["cmd+shift+k", "Ctrl+Shift+K"],
    ["Super+space", "Super+Space"],
    ["⌥+F5", "Alt+F5"],
    ["⌃+num_0", "Ctrl+Num 0"],
    ["⌃+pageup", "Ctrl+Page Up"],
    ["⌘+⌃+K", "Ctrl+K"], // both mean Control: said once
    ["⌃++", "Ctrl++"],
    ["", ""],
    [null, ""],
  ])("%s reads %s", (stored, shown) => {
    expect(hotkeyLabel(stored)).toBe(shown);
  });
});

describe("a hot key written the desktop's way, as the record keeps it", () => {
  it.each([
    ["Ctrl+Alt+K", "⌃+⌥+K"],
    ["ctrl + alt + k", "⌃+⌥+K"],
    ["Ctrl+Shift+Space", "⌃+⇧+space"],
    ["Super+Page Up", "Super+PageUp"],
    ["Ctrl+,", "⌃+,"],
    ["F5", "F5"],
    ["Shift+F12", "⇧+F12"],
    ["Ctrl+Num 4", "⌃+num_4"],
    ["⌘+⇧+C", "⌃+⇧+C"], // a text copied from an older record keeps its keys, written for this desktop
    ["", ""],
    ["  ", ""],
  ])("%s keeps %s", (typed, stored) => {
    expect(storedHotkey(typed)).toBe(stored);
  });

  it.each([
    ["K", "a letter alone would be taken from every program"],
    ["Shift+K", "so would a capital"],
    ["Ctrl+", "no key"],
    ["Ctrl+Alt", "modifiers only"],
    ["Hyper+K", "no such modifier"],
  ])("%s names no shortcut: %s", (typed) => {
    expect(storedHotkey(typed)).toBeNull();
  });

  it("reads back as it was written", () => {
    for (const typed of ["Ctrl+Alt+K", "Ctrl+Shift+Space", "Super+Page Up", "Alt+Num +", "Ctrl+Esc"]) {
      expect(hotkeyLabel(storedHotkey(typed))).toBe(typed);
    }
  });
});

describe("a key press in a hot-key field", () => {
  const press = (code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    [press("KeyC", { ctrlKey: true, altKey: true }), "⌃+⌥+C"],
    [press("Comma", { ctrlKey: true, shiftKey: true }), "⌃+⇧+,"], // not "<"
    [press("Digit1", { altKey: true }), "⌥+1"],
    [press("Space", { metaKey: true }), "Super+space"],
    [press("F7"), "F7"],
    [press("ArrowUp", { ctrlKey: true }), "⌃+Up"],
  ])("records %o as %s", (event, stored) => {
    expect(hotkeyFromEvent(event)).toBe(stored);
  });

  it.each([
    [press("KeyC")],
    [press("KeyC", { shiftKey: true })],
    [press("Backspace")],
    [press("Tab", { shiftKey: true })],
    [press("ControlLeft", { ctrlKey: true })],
    [press("AltRight", { ctrlKey: true, altKey: true })],
  ])("leaves %o to the text field", (event) => {
    expect(hotkeyFromEvent(event)).toBeNull();
  });
});
