// A module per feature: each page's calls to the back end are in its
// folder's api.ts (and the hooks over it), so what a feature asks of the
// back end is read in one place; the page's other modules call those. What
// two features share sits below them both: no page's folder imports from
// another's, and nothing the pages build on imports from a page.
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob<string>(["./*/**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// Pages whose calls have not moved into a module of their own yet.
const NOT_MOVED = ["Capture", "Editor", "Pin"];

/** The bridge's calls `text` makes (invoke, request, earlyValue); a method of that name on another object is none. */
const CALL = /(?<![.\w])(?:invoke|request|earlyValue)(?:<[^>()]*>)?\(/;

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

// Every module of the front end but the tests, by its path under src/.
const ALL = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../test/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

/** The page folder `path` (under src/) is in, or null. */
const pageOf = (path: string) => /^pages\/([^/]+)\//.exec(path)?.[1] ?? null;

/** `from`'s relative imports, as paths under src/. */
function importsOf(from: string, text: string): string[] {
  const dir = from.split("/").slice(0, -1);
  return [...text.matchAll(/(?:from|import)\s*\(?\s*"(\.[^"]+)"/g)].map((match) => {
    const parts = [...dir];
    for (const step of match[1]!.split("/")) {
      if (step === "..") parts.pop();
      else if (step !== ".") parts.push(step);
    }
    return parts.join("/");
  });
}

// Still pointing into a page: the capture overlay's window list reads the
// capture page's module (it moves with the capture pages' own issue).
const UP_STILL = ["capture/windowList.ts -> pages/Capture/capture"];

describe("the front end's imports", () => {
  it("point into a page's folder only from that page, or from the routes that draw it", () => {
    const up: string[] = [];
    for (const [file, text] of Object.entries(ALL)) {
      // Keys are relative to this folder: "./Home/…" for a page's, "../…" for the rest.
      const from = file.startsWith("./") ? `pages/${file.slice(2)}` : file.slice("../".length);
      if (from.startsWith("routes/")) continue;
      for (const to of importsOf(from, text)) {
        const page = pageOf(to);
        if (page !== null && page !== pageOf(from)) up.push(`${from} -> ${to}`);
      }
    }
    expect(up.sort()).toEqual(UP_STILL);
  });
});
