// The long lists share one virtualiser: a list that made its own would
// miss what they all need of it (a key function kept across drawings, no
// scroll of its own as it mounts), and would drift from the others.
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("the lists' virtualiser", () => {
  it("is made in listWindow.ts alone", () => {
    const makers = Object.entries(SOURCES)
      .filter(([, text]) => /\buse(Window)?Virtualizer\b/.test(text))
      .map(([file]) => file);
    expect(makers).toEqual(["./listWindow.ts"]);
  });

  it("serves the snippet list, the clipboard history, the search results and a GIF's frames", () => {
    const users = Object.entries(SOURCES)
      .filter(([, text]) => /\buseListWindow\(/.test(text))
      .map(([file]) => file)
      .sort();
    expect(users).toEqual([
      "../pages/Clipboard/ClipboardPage.tsx",
      "../pages/Editor/GifFrameStrip.tsx",
      "../pages/Home/rowWindow.ts",
      "../pages/Search/ResultList.tsx",
    ]);
  });
});
