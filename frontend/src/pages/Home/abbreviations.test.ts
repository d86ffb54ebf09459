import { describe, expect, it } from "vitest";
import { scopesOverlap, sharingAbbreviation, type TriggerEntry } from "./abbreviations";

const entry = (key: string, abbrPrefix: string, expandIn?: TriggerEntry["expandIn"], superKey = `s-${key}`): TriggerEntry => ({
  key,
  superKey,
  abbrPrefix,
  expandIn,
  snippetTitle: `title ${key}`,
});

describe("abbreviations two snippets share", () => {
  it.each([
    ["everywhere and everywhere", { type: "*", value: [] }, { type: "*", value: [] }, true],
    ["nowhere never", { type: "^", value: [] }, { type: "*", value: [] }, false],
    ["the same application", { type: "@", value: ["Firefox"] }, { type: "@", value: ["Firefox", "Mail"] }, true],
    ["other applications", { type: "@", value: ["Firefox"] }, { type: "@", value: ["Mail"] }, false],
    ["one kept out of where the other works", { type: "@", value: ["Firefox"] }, { type: "-", value: ["Firefox"] }, false],
    ["one that works where the other is not kept out", { type: "-", value: ["Mail"] }, { type: "@", value: ["Firefox"] }, true],
    ["two that keep out applications", { type: "-", value: ["Mail"] }, { type: "-", value: ["Firefox"] }, true],
  ] as const)("%s", (_name, a, b, overlap) => {
    expect(scopesOverlap({ ...a, value: [...a.value] }, { ...b, value: [...b.value] })).toBe(overlap);
    expect(scopesOverlap({ ...b, value: [...b.value] }, { ...a, value: [...a.value] })).toBe(overlap);
  });

  it("finds the other snippets that answer the same abbreviation where both expand", () => {
    const entries = [
      entry("f1", ";sig"),
      entry("f2", ";sig"),
      entry("f3", ";sig", { type: "^", value: [] }),
      entry("f4", ";Sig"),
      entry("f5", ";sig", undefined, "s-f1"), // another file of the same snippet
      entry("f6", ""),
      entry("f7", ""),
    ];
    expect(sharingAbbreviation("f1", entries).map((e) => e.key)).toEqual(["f2"]);
    expect(sharingAbbreviation("f3", entries)).toEqual([]);
    expect(sharingAbbreviation("f6", entries)).toEqual([]);
    expect(sharingAbbreviation("missing", entries)).toEqual([]);
  });
});
