import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { applyTheme, bodyBackground, isDarkTheme, nextTheme, paletteFor, THEMES, themeChoice, themeName, themeTokens } from "./theme";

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
    // The window's frame follows; the user's choice in the record is never
    // written by a window showing it.
    await vi.waitFor(() => expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["plugin:window|set_theme", { value: "dark" }]]));
    applyTheme("main", "gilded");
    expect(document.body.hasAttribute("theme-mode")).toBe(false);
  });

  it("windows over other programs stay transparent around a panel in the theme's colours", () => {
    const bridge = installFakeBridge();
    applyTheme("search", "dark");
    expect(document.body.style.background).toBe("transparent");
    expect(document.body.getAttribute("theme-mode")).toBe("dark");
    expect(document.body.style.getPropertyValue("--tvl-color-bg")).toBe("#1c1c1e");
    expect(bridge.calls).toEqual([]);
  });
});

describe("the user's choice", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["Dark", "system"],
    [undefined, "system"],
  ])("stored %s is %s", (stored, choice) => {
    expect(themeChoice(stored)).toBe(choice);
  });

  it.each([
    ["dark", "celadon", "dark"],
    ["dark", "indigo", "indigo"], // the machine's own dark palette stays
    ["light", "indigo", "gilded"],
    ["light", "celadon", "celadon"],
  ] as const)("a %s look over the kept %s shows %s", (kind, kept, shown) => {
    expect(paletteFor(kind, kept)).toBe(shown);
  });
});
