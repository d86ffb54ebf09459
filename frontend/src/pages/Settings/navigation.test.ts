import { describe, expect, it } from "vitest";
import { filterNav, knownPage, SETTINGS_NAV } from "./navigation";

const label = (key: string) => ({ developers: "Developers", localApi: "Local API", runtimes: "Runtimes", clipboard: "Clipboard", "clipboard-basic": "Clipboard" })[key] ?? key;

describe("settings navigation", () => {
  it("has every page once", () => {
    const keys = SETTINGS_NAV.flatMap((c) => c.pages.map((p) => p.key));
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys).toHaveLength(25);
  });

  it.each([
    ["localApi", "localApi"],
    ["clipboard", "clipboard-basic"],
    ["developers", "localApi"],
    ["help", "version"],
    ["no-such-page", "general-interface"],
    [null, "general-interface"],
  ])("page %s opens as %s", (key, page) => {
    expect(knownPage(key)).toBe(page);
  });

  it("search keeps a whole category when its name matches, else the matching pages", () => {
    expect(filterNav("developers", label).map((c) => [c.key, c.pages.map((p) => p.key)])).toEqual([["developers", ["localApi", "runtimes"]]]);
    expect(filterNav(" LOCAL ", label).map((c) => c.pages.map((p) => p.key))).toEqual([["localApi"]]);
    expect(filterNav("zzz", label)).toEqual([]);
  });

  it("finds a page by the settings it shows", () => {
    const settings = (page: string) => ({ localApi: ["Turn on the local API", "Local API port"], "ai-mcp": ["MCP server port"] })[page] ?? [];
    expect(filterNav("api port", label, settings).map((c) => c.pages.map((p) => p.key))).toEqual([["localApi"]]);
    expect(filterNav("SERVER port", label, settings).map((c) => c.pages.map((p) => p.key))).toEqual([["ai-mcp"]]);
    expect(filterNav("zzz", label, settings)).toEqual([]);
    // A query that begins a word of a title names that page: the settings
    // that mention it elsewhere are not listed with it.
    const mentions = (page: string) => (page === "general-interface" ? ["Check the runtimes at start"] : []);
    expect(filterNav("runtimes", label, mentions).map((c) => c.pages.map((p) => p.key))).toEqual([["runtimes"]]);
    expect(filterNav("untimes", label, mentions).map((c) => c.pages.map((p) => p.key))).toEqual([["general-interface"], ["runtimes"]]);
  });
});
