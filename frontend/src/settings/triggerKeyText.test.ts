import { describe, expect, it } from "vitest";
import { storedTriggerKey, triggerKeyLabel } from "./triggerKeyText";

// The names the keyboard listener compares released keys with.
const LISTENER_NAMES = [
  "spacebar", "enter", "tab", "alt", "period", "slash", "comma", "semi-colon", "minus", "back slash",
  "equal sign", "backquote", "plus", "underscore", "colon", "question mark", "less than", "greater than", "pipe",
];

describe("trigger keys in words", () => {
  it.each(LISTENER_NAMES)("%s is shown as a word that reads back as itself", (name) => {
    const shown = triggerKeyLabel(name);
    expect(shown).not.toBe(name);
    expect(shown).toMatch(/^[A-Z][a-z ]+$/);
    expect(storedTriggerKey(shown)).toBe(name);
  });

  it.each([
    ["Space", "spacebar"],
    ["space", "spacebar"],
    [" ", "spacebar"],
    ["Return", "enter"],
    [";", "semi-colon"],
    ["full  STOP", "period"],
    ["Question mark", "question mark"],
    ["spacebar", "spacebar"],
  ])("%j is kept as %j", (written, stored) => {
    expect(storedTriggerKey(written)).toBe(stored);
  });

  it.each(["", "F5", "Ctrl", "spacebars"])("%j names no key", (written) => {
    expect(storedTriggerKey(written)).toBeNull();
  });
});
