import { describe, expect, it } from "vitest";
import { defaultColourFormat, formatColour, magnifierPlace, nextColourFormat, type ColourFormat, type Rgb } from "./colour";

describe("the colour picker's forms", () => {
  it.each<[Rgb, ColourFormat, string]>([
    [{ r: 26, g: 43, b: 60 }, "hex", "#1A2B3C"],
    [{ r: 0, g: 0, b: 0 }, "hex", "#000000"],
    [{ r: 26, g: 43, b: 60 }, "rgb", "rgb(26, 43, 60)"],
    [{ r: 255, g: 0, b: 0 }, "hsl", "hsl(0, 100%, 50%)"],
    // Blue-ish: the hue comes from the blue channel's branch.
    [{ r: 26, g: 43, b: 60 }, "hsl", "hsl(210, 40%, 17%)"],
    // A hue just under 360 must not be written as 360.
    [{ r: 255, g: 0, b: 1 }, "hsl", "hsl(0, 100%, 50%)"],
    [{ r: 128, g: 128, b: 128 }, "hsl", "hsl(0, 0%, 50%)"],
    [{ r: 255, g: 0, b: 0 }, "oklch", "oklch(62.8% 0.258 29.2)"],
    [{ r: 0, g: 0, b: 255 }, "oklch", "oklch(45.2% 0.313 264.1)"],
    // Greys have no chroma and no hue, not rounding noise.
    [{ r: 255, g: 255, b: 255 }, "oklch", "oklch(100% 0 0)"],
    [{ r: 0, g: 0, b: 0 }, "oklch", "oklch(0% 0 0)"],
  ])("%o as %s is %s", (colour, format, text) => {
    expect(formatColour(colour, format)).toBe(text);
  });

  it.each<[unknown, ColourFormat]>([
    [{ colorPicker: { defaultFormat: "oklch" } }, "oklch"],
    [{ colorPicker: { defaultFormat: "HSL" } }, "hex"],
    [{ colorPicker: null }, "hex"],
    [{}, "hex"],
    [null, "hex"],
  ])("the settings %o start the picker in %s", (config, format) => {
    expect(defaultColourFormat(config)).toBe(format);
  });

  it("switching the form goes through all four and back", () => {
    let f: ColourFormat = "hex";
    const seen: ColourFormat[] = [f];
    for (let i = 0; i < 4; i++) seen.push((f = nextColourFormat(f)));
    expect(seen).toEqual(["hex", "rgb", "hsl", "oklch", "hex"]);
  });
});

describe("the magnifier's place", () => {
  const size = { width: 180, height: 174 };
  const viewport = { width: 1000, height: 800 };
  it.each([
    ["in the open, below and right of the pointer", { x: 100, y: 100 }, { left: 120, top: 120 }],
    ["at the right edge, to the left", { x: 900, y: 100 }, { left: 700, top: 120 }],
    ["at the bottom edge, above", { x: 100, y: 700 }, { left: 120, top: 506 }],
    ["in the bottom right corner, above and left", { x: 990, y: 790 }, { left: 790, top: 596 }],
  ])("%s", (_, pointer, place) => {
    const p = magnifierPlace(pointer, size, viewport);
    expect(p).toEqual(place);
    expect(p.left + size.width).toBeLessThanOrEqual(viewport.width);
    expect(p.top + size.height).toBeLessThanOrEqual(viewport.height);
  });
});
