import { afterEach, describe, expect, it } from "vitest";
import { dateTimeText } from "./dates";
import type { ShellBridge } from "../bridge/bridge";

const when = new Date(2026, 11, 30, 9, 52, 58);

describe("dates as the desktop writes them", () => {
  afterEach(() => delete window.__TAVREL__);
  const withLocale = (timeLocale?: string) => {
    window.__TAVREL__ = { timeLocale } as ShellBridge;
  };

  it.each([
    ["en-GB", "30/12/2026, 09:52:58"],
    ["de-DE", "30.12.2026, 09:52:58"],
    ["en-US", "12/30/2026, 9:52:58 AM"],
  ])("in %s", (locale, text) => {
    withLocale(locale);
    expect(dateTimeText(when).replace(/\s/g, " ")).toBe(text);
    expect(dateTimeText(when.getTime()).replace(/\s/g, " ")).toBe(text);
  });

  it("a locale the engine does not know, or none, gives the engine's own", () => {
    withLocale("no such locale");
    expect(dateTimeText(when)).toBe(when.toLocaleString());
    withLocale(undefined);
    expect(dateTimeText(when)).toBe(when.toLocaleString());
  });
});
