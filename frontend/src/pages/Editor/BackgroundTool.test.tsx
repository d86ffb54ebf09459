import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { loadPageTexts } from "../../i18n/i18n";
import { installFakeBridge } from "../../test/fakeBridge";
import { BackgroundTool } from "./BackgroundTool";
import { BACKGROUND_DEFAULTS, forgetThumbnails, type BackgroundSettings } from "./background";

beforeAll(() => loadPageTexts());
beforeEach(() => {
  localStorage.clear();
  forgetThumbnails();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  delete window.__TAVREL__;
});

/** The PNG the back end wrote for a preset, as the file plug-in reads it. */
const THUMBNAIL_BYTES = [0x89, 0x50, 0x4e, 0x47];

const presetButton = (name: string) => within(screen.getByRole("group", { name: "Background preset" })).getByRole("button", { name });

describe("the background presets", () => {
  it("each shows the thumbnail the back end renders for its colour, asked once however often the tool is drawn", async () => {
    const bridge = installFakeBridge({
      get_background_thumbnail_path: (args) => `/data/background_thumbnails/${(args.config as { presetId: string }).presetId}_24.png`,
      "plugin:fs|read_file": () => THUMBNAIL_BYTES,
    });
    const change = vi.fn();
    const { rerender } = render(<BackgroundTool settings={BACKGROUND_DEFAULTS} change={change} />);
    await vi.waitFor(() => expect(screen.getByRole("group", { name: "Background preset" }).querySelectorAll("img").length).toBe(3));
    expect(bridge.calls.filter((c) => c.cmd === "get_background_thumbnail_path").map((c) => c.args)).toEqual([
      { config: { presetId: "builtin-ocean", presetType: "color", presetValue: "#2f80ed" }, size: 24 },
      { config: { presetId: "builtin-sand", presetType: "color", presetValue: "#f2d7a7" }, size: 24 },
      { config: { presetId: "builtin-slate", presetType: "color", presetValue: "#2d3340" }, size: 24 },
    ]);
    expect(presetButton("Ocean").querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw==");
    rerender(<BackgroundTool settings={{ ...BACKGROUND_DEFAULTS, padding: 10 }} change={change} />);
    cleanup();
    render(<BackgroundTool settings={BACKGROUND_DEFAULTS} change={change} />);
    await vi.waitFor(() => expect(screen.getByRole("group", { name: "Background preset" }).querySelectorAll("img").length).toBe(3));
    expect(bridge.count("get_background_thumbnail_path")).toBe(3);

    await act(async () => {
      fireEvent.click(presetButton("Sand"));
    });
    expect(change).toHaveBeenCalledWith({ ...BACKGROUND_DEFAULTS, enabled: true, color: "#f2d7a7", radius: 16 });
  });

  it("a preset whose thumbnail cannot be made shows its colour, and a preset saved since gets its own", async () => {
    const bridge = installFakeBridge({
      get_background_thumbnail_path: (args) =>
        (args.config as { presetId: string }).presetId === "builtin-sand"
          ? Promise.reject("Failed to generate thumbnail: Failed to save thumbnail: No space left on device")
          : "/data/background_thumbnails/t_24.png",
      "plugin:fs|read_file": () => THUMBNAIL_BYTES,
    });
    const settings: BackgroundSettings = { ...BACKGROUND_DEFAULTS, color: "#123456" };
    render(<BackgroundTool settings={settings} change={() => {}} />);
    await vi.waitFor(() => expect(screen.getByRole("group", { name: "Background preset" }).querySelectorAll("img").length).toBe(2));
    const sand = presetButton("Sand").querySelector<HTMLElement>(".tvl-editor-preset-picture")!;
    expect(sand.tagName).toBe("SPAN");
    expect(sand.style.background).toBe("rgb(242, 215, 167)");

    await act(async () => {
      fireEvent.change(screen.getByRole("textbox", { name: "Preset name" }), { target: { value: "Mine" } });
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save as preset" }));
    });
    await vi.waitFor(() => expect(presetButton("Mine").querySelector("img")).not.toBeNull());
    expect(bridge.calls.filter((c) => c.cmd === "get_background_thumbnail_path").at(-1)!.args.config).toMatchObject({ presetType: "color", presetValue: "#123456" });
  });
});
