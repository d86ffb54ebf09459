import { afterEach, describe, expect, it } from "vitest";
import { CLIPBOARD_PAGE_MODULE, pageFiles, withPageFiles, type BuiltChunk, type BuiltOutput } from "./pageFiles";
import { runEarlyCalls } from "../test/earlyCalls";
import { installFakeBridge } from "../test/fakeBridge";

const chunk = (fileName: string, extra: Partial<BuiltChunk> = {}): BuiltChunk => ({
  type: "chunk",
  fileName,
  isEntry: false,
  facadeModuleId: null,
  imports: [],
  ...extra,
});

// The window's script shares the bridge with the page; the page shares its
// history with a preload of the window's script, and its list with another page.
const bundle: Record<string, BuiltOutput> = Object.fromEntries(
  [
    chunk("assets/index-1.js", { isEntry: true, facadeModuleId: "/app/index.html", imports: ["assets/bridge-1.js"] }),
    chunk("assets/bridge-1.js"),
    chunk("assets/ClipboardPage-1.js", {
      facadeModuleId: "C:\\app\\src\\pages\\Clipboard\\ClipboardPage.tsx",
      imports: ["assets/index-1.js", "assets/bridge-1.js", "assets/history-1.js", "assets/list-1.js"],
      viteMetadata: { importedCss: new Set(["assets/panels-1.css"]) },
    }),
    chunk("assets/history-1.js", { imports: ["assets/bridge-1.js"] }),
    chunk("assets/list-1.js", { imports: ["assets/history-1.js"], viteMetadata: { importedCss: new Set(["assets/panels-1.css"]) } }),
    chunk("assets/SearchPage-1.js", { facadeModuleId: "/app/src/pages/Search/SearchPage.tsx", imports: ["assets/list-1.js"] }),
    { type: "asset" as const, fileName: "assets/panels-1.css" },
  ].map((c) => [c.fileName, c]),
);

describe("the clipboard page's files", () => {
  it("are its chunk, the chunks it imports and their style sheets, once each, without the window's own script", () => {
    expect(pageFiles(bundle, CLIPBOARD_PAGE_MODULE)).toEqual([
      "/assets/ClipboardPage-1.js",
      "/assets/panels-1.css",
      "/assets/history-1.js",
      "/assets/list-1.js",
    ]);
  });

  it("are none in a bundle without the page", () => {
    expect(pageFiles(bundle, "/src/pages/Clipboard/Gone.tsx")).toEqual([]);
  });

  it("can only be written into a start that has the list", () => {
    expect(withPageFiles("x var pageFiles = []; y", ["/a.js"])).toBe('x var pageFiles = ["/a.js"]; y');
    expect(() => withPageFiles("<script></script>", [])).toThrow(/no list of page files/);
  });
});

describe("the start of the clipboard panel's page", () => {
  afterEach(() => {
    document.head.replaceChildren();
    delete window.__TAVREL__;
    delete window.__TAVREL_EARLY__;
    delete window.__TAVREL_EARLY_EVENTS__;
    window.location.hash = "";
  });

  const links = () => Array.from(document.head.querySelectorAll("link"), (l) => [l.rel, l.getAttribute("href")]);

  it.each([
    ["#/clipboard", [["modulepreload", "/assets/ClipboardPage-1.js"], ["stylesheet", "/assets/panels-1.css"]]],
    ["#/settings", []],
  ])("at %s asks for the page's files", (hash, asked) => {
    installFakeBridge({}, "clipboard");
    window.location.hash = hash;
    runEarlyCalls(["/assets/ClipboardPage-1.js", "/assets/panels-1.css"]);
    expect(links()).toEqual(asked);
  });
});
