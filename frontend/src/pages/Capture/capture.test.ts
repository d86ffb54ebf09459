import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TEST_IMAGE_HEIGHT, TEST_IMAGE_WIDTH, testImageFile, testImagePixels } from "../../capture/fixtures/lz4Image.fixture";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import {
  decodeBackgroundFile,
  expandTemplate,
  fetchBackground,
  readBody,
  followRecording,
  hintShown,
  openInEditor,
  quickCopy,
  recordingOptions,
  saveCapture,
  toolsPlace,
  showsBackground,
  windowAt,
  defaultImageHost,
  deliverText,
  ocrResultMode,
  recogniseText,
  scrollPreviewUrl,
  adjustRegion,
  scrollShape,
  type BackgroundEvent,
} from "./capture";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  delete window.__TAVREL__;
});

const noWait = () => Promise.resolve();

/** A background file: width and height little-endian, then RGBA. */
function backgroundFile(width: number, height: number, pixelBytes = width * height * 4): number[] {
  const header = new Uint8Array(8);
  new DataView(header.buffer).setUint32(0, width, true);
  new DataView(header.buffer).setUint32(4, height, true);
  return [...header, ...new Array<number>(pixelBytes).fill(7)];
}

describe("which monitor image the overlay shows", () => {
  const raw: BackgroundEvent = { path: "/t/bg.raw", format: "raw", token: 3, width: 2, height: 1, followGeneration: 4 };
  it.each([
    ["a first image", null, 0, raw, true],
    ["the same event again", { path: "/t/bg.raw", format: "raw", token: 3 }, 4, raw, false],
    ["an image of an older follow generation", null, 5, raw, false],
    ["the kept lz4 file of a capture whose raw pixels are up", { path: "/t/bg.raw", format: "raw", token: 3 }, 4, { path: "/t/bg.lz4", temp: false }, false],
    ["a temporary lz4 image after raw pixels", { path: "/t/bg.raw", format: "raw", token: 3 }, 4, { path: "/t/next.lz4", temp: true }, true],
    ["a memory image with a new token", { path: "", format: "memory", token: 3 }, 0, { format: "memory", token: 4, width: 1, height: 1 }, true],
    ["a memory image with the same token", { path: "", format: "memory", token: 4 }, 0, { format: "memory", token: 4, width: 1, height: 1 }, false],
  ] as const)("%s: shown %s", (_, shown, generation, event, expected) => {
    expect(showsBackground(shown, generation, event)).toBe(expected);
  });

  it("reads a raw file's size from its first eight bytes and refuses short pixels", () => {
    const pixels = decodeBackgroundFile(Uint8Array.from(backgroundFile(300, 2)), "raw");
    expect([pixels.width, pixels.height, pixels.rgba.length]).toEqual([300, 2, 2400]);
    expect(() => decodeBackgroundFile(Uint8Array.from(backgroundFile(300, 2, 2399)), "raw")).toThrow("RGBA too small");
    expect(() => decodeBackgroundFile(Uint8Array.from(backgroundFile(1, 1)), "png")).toThrow("unsupported");
  });

  it("shows a compressed capture file the back end wrote, its size taken from the file", async () => {
    installFakeBridge({ "plugin:fs|read_file": () => testImageFile() });
    const pixels = await fetchBackground({ path: "/c/capture_1.lz4", temp: true });
    expect([pixels.width, pixels.height]).toEqual([TEST_IMAGE_WIDTH, TEST_IMAGE_HEIGHT]);
    expect(pixels.rgba).toEqual(testImagePixels());
    expect(decodeBackgroundFile(testImageFile(), "lz4").rgba).toEqual(testImagePixels());
  });

  it("with no loopback port the pixels come through the command, and from the file when that fails too", async () => {
    const event: BackgroundEvent = { path: "/t/bg.raw", format: "raw", token: 9, width: 2, height: 2, httpPort: 0 };
    const http = vi.fn();
    const bridge = installFakeBridge({ take_capture_background_rgba: () => new Array(16).fill(1), "plugin:fs|read_file": () => backgroundFile(2, 2) });
    expect((await fetchBackground(event, { http })).rgba[0]).toBe(1);
    expect(http).not.toHaveBeenCalled();

    const fallback = installFakeBridge({ take_capture_background_rgba: () => Promise.reject("no such token"), "plugin:fs|read_file": () => backgroundFile(2, 2) });
    expect((await fetchBackground(event, { http })).rgba[0]).toBe(7);
    expect(fallback.calls.map((c) => c.cmd)).toEqual(["take_capture_background_rgba", "plugin:fs|read_file"]);
    expect(fallback.calls[1]!.args).toEqual({ path: "/t/bg.raw", options: { bytes: true } });
    expect(bridge.calls[0]!.args).toEqual({ token: 9 });
  });

  it("reads a capture's raw file once the back end has written it, and gives up after the wait", async () => {
    const event: BackgroundEvent = { path: "/t/bg.raw", format: "raw", temp: true, token: 9, width: 2, height: 2, httpPort: 0 };
    let reads = 0;
    const waits: number[] = [];
    const wait = async (ms: number) => void waits.push(ms);
    installFakeBridge({
      take_capture_background_rgba: () => Promise.reject("no such token"),
      "plugin:fs|read_file": () => (++reads < 16 ? Promise.reject("No such file or directory") : backgroundFile(2, 2)),
    });
    expect((await fetchBackground(event, { wait })).rgba[0]).toBe(7);
    expect(waits).toEqual(new Array(15).fill(100));

    const never = installFakeBridge({ take_capture_background_rgba: () => Promise.reject("no such token"), "plugin:fs|read_file": () => Promise.reject("No such file or directory") });
    waits.length = 0;
    await expect(fetchBackground(event, { wait })).rejects.toThrow("No such file or directory");
    expect(waits.reduce((a, b) => a + b, 0)).toBe(3000);
    expect(never.count("plugin:fs|read_file")).toBe(31);
    // A file the back end wrote before it said so is read once.
    waits.length = 0;
    await expect(fetchBackground({ path: "/t/bg.lz4", format: "lz4", temp: false }, { wait })).rejects.toThrow("No such file or directory");
    expect(waits).toEqual([]);
  });

  it("asks the loopback server first when it has a port, and fails when no way works", async () => {
    const http = vi.fn(async () => new Uint8Array(16).fill(5));
    installFakeBridge({});
    const pixels = await fetchBackground({ format: "memory", token: 2, width: 2, height: 2, httpPort: 4567 }, { http });
    expect(http).toHaveBeenCalledWith("http://127.0.0.1:4567/capture-background/2", 16);
    expect(pixels.rgba[0]).toBe(5);
    await expect(fetchBackground({ format: "memory", token: 2, width: 2, height: 2, httpPort: 0 }, { http })).rejects.toThrow();
    await expect(fetchBackground({ format: "memory" }, { http })).rejects.toThrow("[Capture] Unsupported background format: memory");
  });
});

describe("the loopback server's answer", () => {
  /** A response whose body comes in `pieces`, announcing `length` (none when null). */
  const answer = (pieces: number[][], length: number | null, streamed = true) => {
    const chunks = pieces.map((p) => Uint8Array.from(p));
    let next = 0;
    const cancelled = vi.fn();
    const body = {
      getReader: () => ({
        read: async () => (next < chunks.length ? { done: false, value: chunks[next++]! } : { done: true, value: undefined }),
        cancel: async () => cancelled(),
      }),
    };
    const headers = new Headers(length === null ? {} : { "content-length": String(length) });
    const whole = Uint8Array.from(pieces.flat());
    return { response: { body: streamed ? body : null, headers, arrayBuffer: async () => whole.buffer }, cancelled } as unknown as {
      response: Parameters<typeof readBody>[0];
      cancelled: ReturnType<typeof vi.fn>;
    };
  };
  it.each([
    ["in pieces, as announced", [[1, 2, 3], [4], [5, 6, 7, 8]], 8, true, [1, 2, 3, 4, 5, 6, 7, 8]],
    ["in pieces, its length not announced", [[1, 2, 3, 4], [5, 6, 7, 8]], null, true, [1, 2, 3, 4, 5, 6, 7, 8]],
    ["whole, where the engine gives no pieces", [[1, 2, 3, 4, 5, 6, 7, 8]], 8, false, [1, 2, 3, 4, 5, 6, 7, 8]],
    ["announcing another length", [[1, 2, 3, 4, 5, 6, 7, 8]], 9, true, "the answer is 9 bytes, not 8"],
    ["longer than the image", [[1, 2, 3, 4, 5, 6], [7, 8, 9]], null, true, "the answer is longer than 8 bytes"],
    ["ending early", [[1, 2, 3]], null, true, "the answer ended after 3 of 8 bytes"],
    ["short, whole", [[1, 2, 3]], null, false, "the answer is 3 bytes, not 8"],
  ] as const)("is read %s", async (_, pieces, length, streamed, expected) => {
    const { response, cancelled } = answer(pieces as unknown as number[][], length, streamed);
    if (typeof expected === "string") {
      await expect(readBody(response, 8)).rejects.toThrow(expected);
      if (expected.includes("longer")) expect(cancelled).toHaveBeenCalled();
    } else {
      expect(Array.from(await readBody(response, 8))).toEqual(expected);
    }
  });
});

describe("the overlay's actions", () => {
  it.each([
    ["region", { width: 1000, height: 800 }, [{ x: 100, y: 100, width: 50, height: 50 }], true],
    ["gif", { width: 1000, height: 800 }, [null], true],
    ["window", { width: 1000, height: 800 }, [null], false],
    // The band is 640 wide, centred (180 to 820), from 676 to 720.
    ["region", { width: 1000, height: 800 }, [{ x: 400, y: 700, width: 10, height: 10 }], false],
    ["scroll", { width: 1000, height: 800 }, [{ x: 100, y: 700, width: 10, height: 10 }], true],
  ] as const)("in mode %s over %j with %j the hint is shown: %s", (mode, viewport, covered, shown) => {
    expect(hintShown(mode, "selecting", covered, viewport)).toBe(shown);
  });

  it("names saved files by the template's date, never outside the folder", () => {
    const at = new Date(2026, 11, 18, 9, 5, 7);
    expect(expandTemplate("screenshot_${yyyy-MM-dd_HH-mm-ss}", at)).toBe("screenshot_2026-12-18_09-05-07.png");
    expect(expandTemplate("../../${yyyy}/x", at)).toBe("_.._2026_x.png");
    expect(expandTemplate("", at)).toBe("screenshot.png");
  });

  const saving: Record<string, Handler> = {
    save_screenshot_base64: () => null,
    get_download_dir: () => "/home/u/Downloads",
    show_save_dialog: () => "/home/u/Downloads/chosen.png",
    restore_capture_window_level: () => null,
  };
  const at = new Date(2026, 0, 1, 0, 0, 0);

  it("quick save with a folder writes there and automatic saving writes a second copy", async () => {
    const bridge = installFakeBridge(saving);
    const config = { save: { quickSave: { enabled: true, dir: "/q/" }, autoSave: { enabled: true, dir: "/a", filenameTemplate: "auto" } } };
    expect(await saveCapture("B64", config, at)).toEqual(["/q/screenshot_2026-01-01_00-00-00.png", "/a/auto.png"]);
    expect(bridge.count("show_save_dialog")).toBe(0);
  });

  it("quick save without a folder falls back to the dialog, and a cancelled dialog writes nothing", async () => {
    const bridge = installFakeBridge(saving);
    expect(await saveCapture("B64", { save: { quickSave: { enabled: true, dir: " " } } }, at)).toEqual(["/home/u/Downloads/chosen.png"]);
    expect(bridge.calls.find((c) => c.cmd === "show_save_dialog")!.args).toEqual({ defaultName: "screenshot_2026-01-01_00-00-00.png", defaultDirectory: "/home/u/Downloads" });

    const cancelled = installFakeBridge({ ...saving, show_save_dialog: () => null });
    expect(await saveCapture("B64", { save: { autoSave: { enabled: true, dir: "/a" } } }, at)).toEqual([]);
    expect(cancelled.count("save_screenshot_base64")).toBe(0);
    expect(cancelled.calls.at(-1)!.cmd).toBe("restore_capture_window_level");
  });

  it("opens a region in the editor with the overlay out of the picture, then closes it without giving focus back", async () => {
    const bridge = installFakeBridge({
      hide_capture_window: () => null,
      capture_and_crop: () => ({ width: 50, height: 40, path: "/c/capture_1.lz4" }),
      create_editor_window: () => "editor_1",
      close_capture_window: () => null,
    });
    const waits: number[] = [];
    await openInEditor({ kind: "region", region: { x: 10, y: 20, width: 50, height: 40 } }, async (ms) => void waits.push(ms));
    expect(bridge.calls).toEqual([
      { cmd: "hide_capture_window", args: {} },
      { cmd: "capture_and_crop", args: { region: { x: 10, y: 20, width: 50, height: 40 } } },
      { cmd: "create_editor_window", args: { imagePath: "/c/capture_1.lz4", width: 50, height: 40, x: 10, y: 20, sessionCrop: true } },
      { cmd: "close_capture_window", args: { restore: false } },
    ]);
    expect(waits).toEqual([100]);
  });

  const region = { x: 10, y: 20, width: 50, height: 40 };
  it.each([
    ["a selection the captured image does not hold", "capture_and_crop", "Region lies outside the captured image", () => openInEditor({ kind: "region", region }, noWait)],
    ["a window that cannot be read", "capture_window", "Screen capture returned empty image", () => openInEditor({ kind: "window", windowId: 7, region }, noWait)],
    ["a copy the screen refuses", "quick_capture_copy", "Screen capture returned empty image", () => quickCopy(region)],
  ])("%s is refused with its reason, and the overlay comes back to try again", async (_, command, refusal, act) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({ hide_capture_window: () => null, show_capture_window: () => null, [command]: () => Promise.reject(refusal) });
    await expect(act()).rejects.toThrow(refusal);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["hide_capture_window", command, "show_capture_window"]);
  });

  it("a save the back end refuses outside the home and the captures folder rejects with its reason and writes no second copy", async () => {
    const bridge = installFakeBridge({ save_screenshot_base64: () => Promise.reject("Failed to create file: /etc/shots/a.png lies outside the allowed folders") });
    const settings = { save: { quickSave: { enabled: true, dir: "/etc/shots" }, autoSave: { enabled: true, dir: "/home/me/auto" } } };
    await expect(saveCapture("UE5H", settings)).rejects.toThrow("Failed to create file: /etc/shots/a.png lies outside the allowed folders");
    expect(bridge.count("save_screenshot_base64")).toBe(1);
  });

  it("builds a recording's options from the region and the recording defaults", () => {
    expect(recordingOptions({ x: 1.4, y: 2.6, width: 100.5, height: 50 }, undefined)).toEqual({
      region: { x: 1, y: 3, width: 101, height: 50 },
      resolution: "balanced",
      fps: 10,
      quality: 10,
      show_cursor: false,
      highlight_clicks: false,
    });
    expect(recordingOptions({ x: 0, y: 0, width: 1, height: 1 }, { fps: 20, maxFrames: 50, showCursor: true, resolution: "sharp" })).toMatchObject({
      fps: 20,
      max_frames: 50,
      show_cursor: true,
      resolution: "sharp",
    });
  });

  it("a recording with a limit of 50 frames stops at the poll that sees the fiftieth", async () => {
    const counts = [10, 30, 50, 60];
    const bridge = installFakeBridge({ get_gif_recording_status: () => ({ is_recording: true, frame_count: counts.shift() }) });
    const seen: number[] = [];
    const waits: number[] = [];
    const reached = await followRecording(50, (s) => seen.push(s.frame_count!), () => true, async (ms) => void waits.push(ms));
    expect(reached).toBe(true);
    expect(seen).toEqual([10, 30, 50]);
    expect(waits).toEqual([200, 200, 200]);
    expect(bridge.count("get_gif_recording_status")).toBe(3);
  });

  it("a recording without a limit is followed until it ends", async () => {
    const states = [true, true, false];
    installFakeBridge({ get_gif_recording_status: () => ({ is_recording: states.shift(), frame_count: 1 }) });
    expect(await followRecording(0, () => {}, () => true, noWait)).toBe(false);
    expect(states).toEqual([]);
  });
});

describe("where the selection's tools stand", () => {
  it("below the selection, else above it, else inside its lower edge, never off the monitor", () => {
    const viewport = { width: 960, height: 1080 };
    const cases: [string, { x: number; y: number; width: number; height: number }, { left: number; top: number }][] = [
      ["room below", { x: 100, y: 100, width: 300, height: 200 }, { left: 100, top: 306 }],
      ["a window down to the monitor's bottom: above it", { x: 0, y: 554, width: 602, height: 521 }, { left: 0, top: 554 - 6 - 44 }],
      ["the whole monitor: inside its lower edge", { x: 0, y: 0, width: 960, height: 1080 }, { left: 0, top: 1080 - 6 - 44 }],
      ["starting left of the monitor", { x: -20, y: 10, width: 100, height: 100 }, { left: 0, top: 116 }],
    ];
    for (const [what, region, place] of cases) expect(toolsPlace(region, viewport), what).toEqual(place);
  });
});

describe("the window under the pointer", () => {
  const editor = { id: 1, x: 0, y: 0, width: 800, height: 600, z: 1, children: [{ id: 11, x: 10, y: 40, width: 300, height: 200 }] };
  const dialog = { id: 2, x: 100, y: 100, width: 200, height: 100, z: 5, focus_window_id: 2 };
  it.each([
    ["over the front window", { x: 150, y: 150 }, { windowId: 2, rect: { x: 100, y: 100, width: 200, height: 100 } }],
    ["over a child element, taken by its top-level window", { x: 20, y: 50 }, { windowId: 1, rect: { x: 10, y: 40, width: 300, height: 200 } }],
    ["over the window alone", { x: 700, y: 500 }, { windowId: 1, rect: { x: 0, y: 0, width: 800, height: 600 } }],
    ["outside every window", { x: 900, y: 10 }, null],
  ])("%s", (_, point, expected) => {
    expect(windowAt([editor, dialog], point)).toEqual(expected);
  });
});

describe("recognised text", () => {
  const region = { x: 10, y: 20, width: 30, height: 40 };

  it("follows the settings' result mode, a pinned text when they name none known", () => {
    expect(["modal", "toastCopy", "insert", "pinWindow"].map((m) => ocrResultMode({ ocrResultMode: m }))).toEqual(["modal", "toastCopy", "insert", "pinWindow"]);
    expect(ocrResultMode({ ocrResultMode: "copy" })).toBe("pinWindow");
    expect(ocrResultMode(null)).toBe("pinWindow");
  });

  it("is recognised with the chosen engine and model options", async () => {
    const bridge = installFakeBridge({ "plugin:ocr|extract_text_from_image": () => ({ text: "  Hello \n" }) });
    const model = { paddleModelVersion: "mobile", paddleDevice: "gpu", paddleGpuDeviceId: null };
    expect(await recogniseText("B64", { ocrProvider: "tesseract" }, model)).toBe("Hello");
    expect(bridge.calls[0]!.args).toEqual({ base64: "B64", provider: "tesseract", paddleModelVersion: "mobile", paddleDevice: "gpu" });
    await recogniseText("B64", {}, { paddleGpuDeviceId: 2 });
    expect(bridge.calls[1]!.args).toEqual({ base64: "B64", provider: "auto", paddleGpuDeviceId: 2 });
  });

  const handlers: Record<string, Handler> = {
    create_text_pin_window: () => "pin_3",
    close_capture_window: () => null,
    show_capture_window: () => null,
    set_clipboard_text: () => null,
    insert_text_to_foreground: () => "inserted",
  };
  it.each([
    ["modal", handlers, "show", []],
    ["pinWindow", handlers, "done", [
      { cmd: "create_text_pin_window", args: { text: "T", regionX: 10, regionY: 20, regionW: 30, regionH: 40 } },
      { cmd: "close_capture_window", args: { restore: false } },
    ]],
    ["insert", handlers, "done", [
      { cmd: "insert_text_to_foreground", args: { text: "T", hideWindow: "capture" } },
      { cmd: "close_capture_window", args: { restore: false } },
    ]],
    ["insert", { ...handlers, insert_text_to_foreground: () => "secure-input" }, "secure-input", [
      { cmd: "insert_text_to_foreground", args: { text: "T", hideWindow: "capture" } },
      { cmd: "show_capture_window", args: {} },
    ]],
    // The notice's plug-in is not bound: the text is copied all the same.
    ["toastCopy", handlers, "done", [
      { cmd: "set_clipboard_text", args: { text: "T" } },
      { cmd: "plugin:toast-window|show_toast", args: { action: "copy" } },
      { cmd: "close_capture_window", args: { restore: true } },
    ]],
  ] as const)("in mode %s is handed on", async (mode, table, delivered, calls) => {
    const bridge = installFakeBridge(table);
    expect(await deliverText("T", mode, region)).toBe(delivered);
    expect(bridge.calls).toEqual(calls);
  });

  it("is uploaded only to an enabled default image host", () => {
    const hosts = [{ id: "a", enabled: false }, { id: "b" }];
    expect(defaultImageHost({ imageHosts: hosts, defaultImageHostId: "a" })).toBeNull();
    expect(defaultImageHost({ imageHosts: hosts, defaultImageHostId: "b" })).toEqual({ id: "b" });
    expect(defaultImageHost({ imageHosts: hosts })).toBeNull();
  });
});

describe("the scrolling capture's preview", () => {
  it.each([
    [{ image: "UklG" }, "data:image/webp;base64,UklG"],
    ["UklG", "data:image/webp;base64,UklG"],
    [{ image: "data:image/png;base64,AA" }, "data:image/png;base64,AA"],
    [{ image: "" }, null],
    [null, null],
  ])("%j is shown from %j", (payload, url) => {
    expect(scrollPreviewUrl(payload)).toBe(url);
  });
});

describe("adjusting the selection", () => {
  const r = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ["move", 10, -5, { x: 110, y: 95, width: 200, height: 100 }],
    ["se", 20, 30, { x: 100, y: 100, width: 220, height: 130 }],
    ["nw", 20, 30, { x: 120, y: 130, width: 180, height: 70 }],
    ["e", -250, 99, { x: 50, y: 100, width: 50, height: 100 }],
    ["n", 0, 150, { x: 100, y: 200, width: 200, height: 50 }],
  ] as const)("dragging %s by %i, %i gives %j", (handle, dx, dy, expected) => {
    expect(adjustRegion(r, handle, dx, dy)).toEqual(expected);
  });
});

describe("the overlay's shape while it scrolls", () => {
  it.each([
    {
      name: "a region on whole pixels is drawn as its outline only",
      region: { x: 100, y: 200, width: 300, height: 400 },
      outline: [
        { x: 98, y: 198, width: 304, height: 2 },
        { x: 98, y: 600, width: 304, height: 2 },
        { x: 98, y: 200, width: 2, height: 400 },
        { x: 400, y: 200, width: 2, height: 400 },
      ],
    },
    {
      name: "a region between pixels keeps clear all the pixels it touches",
      region: { x: 10.5, y: 20.25, width: 100, height: 50.5 },
      outline: [
        { x: 8, y: 18, width: 105, height: 2 },
        { x: 8, y: 71, width: 105, height: 2 },
        { x: 8, y: 20, width: 2, height: 51 },
        { x: 111, y: 20, width: 2, height: 51 },
      ],
    },
  ])("$name", ({ region, outline }) => {
    expect(scrollShape(region, [], [])).toEqual({ shown: outline, input: [] });
  });

  it("shows every control wherever it is and takes the pointer on the clickable ones only", () => {
    const toolbar = { x: 0.5, y: 0, width: 400, height: 33.2 };
    const preview = { x: 820, y: 56, width: 160, height: 600 };
    const gone = { x: 5, y: 5, width: 0, height: 10 };
    const shape = scrollShape({ x: 0, y: 0, width: 1000, height: 800 }, [toolbar, preview, gone], [toolbar, gone]);
    expect(shape.shown!.slice(4)).toEqual([
      { x: 0, y: 0, width: 401, height: 34 },
      { x: 820, y: 56, width: 160, height: 600 },
    ]);
    expect(shape.input).toEqual([{ x: 0, y: 0, width: 401, height: 34 }]);
  });
});
