import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKGROUND_DEFAULTS, backgroundLayout, keepLastSettings, lastSettings, paintBackground, savePreset, userPresets, validSettings } from "./background";

afterEach(() => localStorage.clear());

describe("the background tool", () => {
  it("keeps only the choices it offers", () => {
    expect(validSettings(null)).toEqual(BACKGROUND_DEFAULTS);
    expect(validSettings({ enabled: true, padding: 9999, color: "red", radius: -3, shadow: "yes", canvas: "7x7" })).toEqual({
      ...BACKGROUND_DEFAULTS,
      enabled: true,
      padding: 400,
      radius: 0,
    });
    keepLastSettings({ ...BACKGROUND_DEFAULTS, color: "#112233", canvas: "1920x1080" });
    expect(lastSettings()).toMatchObject({ color: "#112233", canvas: "1920x1080" });
    localStorage.setItem("backgroundTool_lastSettings", "{broken");
    expect(lastSettings()).toEqual(BACKGROUND_DEFAULTS);
  });

  it.each([
    ["auto", 400, 300, { width: 496, height: 396, x: 48, y: 48, imageWidth: 400, imageHeight: 300 }],
    // Shrunk to fit inside the padding of a fixed canvas, centred.
    ["1280x720", 2000, 1000, { width: 1280, height: 720, x: 48, y: 64, imageWidth: 1184, imageHeight: 592 }],
    // Never enlarged.
    ["1920x1080", 200, 100, { width: 1920, height: 1080, x: 860, y: 490, imageWidth: 200, imageHeight: 100 }],
  ])("on a %s canvas a %ix%i picture is laid out as %j", (canvas, w, h, layout) => {
    expect(backgroundLayout(w, h, { ...BACKGROUND_DEFAULTS, canvas })).toEqual(layout);
  });

  it("keeps the user's presets, a new one of the same name replacing the old", () => {
    savePreset("Blue", { ...BACKGROUND_DEFAULTS, color: "#0000ff" }, 1);
    savePreset(" Blue ", { ...BACKGROUND_DEFAULTS, color: "#0000aa" }, 2);
    savePreset("Grey", BACKGROUND_DEFAULTS, 3);
    expect(userPresets().map((p) => [p.name, p.settings.color])).toEqual([
      ["Blue", "#0000aa"],
      ["Grey", BACKGROUND_DEFAULTS.color],
    ]);
    expect(JSON.parse(localStorage.getItem("backgroundTool_selectedPresetId")!)).toBe("user-3");
  });

  it("paints the background, then the shadow, then the picture clipped to its corners", () => {
    const calls: string[] = [];
    const note = (name: string) => vi.fn((...args: unknown[]) => void calls.push(`${name}(${args.filter((a) => typeof a === "number").join(",")})`));
    const context = {
      fillRect: note("fillRect"),
      save: vi.fn(),
      restore: vi.fn(),
      beginPath: vi.fn(),
      roundRect: note("roundRect"),
      fill: note("fill"),
      clip: note("clip"),
      drawImage: note("drawImage"),
    } as unknown as CanvasRenderingContext2D;
    const layout = backgroundLayout(100, 50, { ...BACKGROUND_DEFAULTS, padding: 10 });
    paintBackground(context, {} as CanvasImageSource, { ...BACKGROUND_DEFAULTS, padding: 10, radius: 6 }, layout);
    expect(calls).toEqual(["fillRect(0,0,120,70)", "roundRect(10,10,100,50,6)", "fill()", "roundRect(10,10,100,50,6)", "clip()", "drawImage(10,10,100,50)"]);
  });
});
