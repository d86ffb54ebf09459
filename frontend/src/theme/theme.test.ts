import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { applyTheme, bodyBackground, isDarkTheme, nextTheme, THEMES, themeName, themeTokens } from "./theme";

afterEach(() => {
  delete window.__TAVREL__;
  document.body.removeAttribute("style");
  document.body.removeAttribute("data-ui-theme");
  document.body.removeAttribute("theme-mode");
});

describe("themes", () => {
  it("cycles in order and wraps", () => {
    expect(THEMES.map(nextTheme)).toEqual([...THEMES.slice(1), "gilded"]);
  });

  it.each([
    ["indigo", "#0f1419", true],
    ["dark", "#1c1c1e", true],
    ["gilded", "#faf6ef", false],
    ["inkwash", "#f5f2eb", false],
    ["cinnabar", "#faf7f4", false],
    ["celadon", "#f4f7f5", false],
    ["atlantic", "#F5F5F7", false],
    ["serene", "#ffffff", false],
    ["illustration", "#ffffff", false],
    ["custom", "#ffffff", false],
  ] as const)("%s has background %s, dark %s", (name, background, dark) => {
    expect(bodyBackground(name)).toBe(background);
    expect(isDarkTheme(name)).toBe(dark);
  });

  it.each([
    ['"dark"', "dark"],
    ["celadon", "celadon"],
    ["neon", "gilded"],
    [null, "gilded"],
  ])("stored %s counts as %s", (raw, name) => {
    expect(themeName(raw)).toBe(name);
  });

  it("custom lays only the set tokens over its base", () => {
    const tokens = themeTokens("custom", { colorPrimary: "#123456", fontFamily: "" });
    expect(tokens.colorPrimary).toBe("#123456");
    expect(tokens.fontFamily).toBe(themeTokens("gilded").fontFamily);
  });
});

describe("applying a theme", () => {
  it("styles the body and tells the window its kind", async () => {
    const bridge = installFakeBridge({ "plugin:window|set_theme": () => null, set_theme: () => null });
    applyTheme("main", "indigo");
    expect(document.body.getAttribute("data-ui-theme")).toBe("indigo");
    expect(document.body.getAttribute("theme-mode")).toBe("dark");
    expect(document.body.style.background).toBe("rgb(15, 20, 25)");
    expect(document.body.style.getPropertyValue("--tvl-color-bg")).toBe("#0f1419");
    await vi.waitFor(() => expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:window|set_theme", { value: "dark" }],
      ["set_theme", { theme: "dark" }],
    ]));
    applyTheme("main", "gilded");
    expect(document.body.hasAttribute("theme-mode")).toBe(false);
  });

  it("windows over other programs only turn transparent", () => {
    const bridge = installFakeBridge();
    applyTheme("pin_4", "dark");
    expect(document.body.style.background).toBe("transparent");
    expect(document.body.hasAttribute("data-ui-theme")).toBe(false);
    expect(bridge.calls).toEqual([]);
  });
});
