// A module per feature: each page's calls to the back end are in its
// folder's api.ts (and the hooks over it), so what a feature asks of the
// back end is read in one place; the page's other modules call those.
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob<string>(["./*/**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// Pages whose calls have not moved into a module of their own yet.
const NOT_MOVED = ["Capture", "Editor", "Home", "Pin", "Settings"];

/** The bridge's calls `text` makes (invoke, request, earlyValue). */
const CALL = /\b(?:invoke|request|earlyValue)(?:<[^>()]*>)?\(/;

describe("the pages' calls", () => {
  const features = [...new Set(Object.keys(SOURCES).map((file) => file.split("/")[1]!))].sort();

  it("are made in each feature's api.ts alone", () => {
    const outside = Object.entries(SOURCES)
      .filter(([file, text]) => !NOT_MOVED.includes(file.split("/")[1]!) && !file.endsWith("/api.ts") && CALL.test(text))
      .map(([file]) => file);
    expect(outside).toEqual([]);
  });

  it("leave out only pages that are there", () => {
    expect(NOT_MOVED.filter((page) => !features.includes(page))).toEqual([]);
  });
});
