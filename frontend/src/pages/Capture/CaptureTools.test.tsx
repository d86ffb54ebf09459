import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type FakeBridge, type Handler } from "../../test/fakeBridge";
import { openPanel, preparePageTests } from "../../test/panelHarness";
import { installPointerEvents } from "../../test/pointerEvents";

const rejections = preparePageTests(() => import("./CapturePage"));

installPointerEvents();

/**
 * 2D contexts that keep what is painted on them, one per canvas, so that
 * the colour under the pointer comes from the monitor image the page was
 * sent. The window's own canvas cannot be read back in these tests.
 */
function installCanvases() {
  const contexts = new Map<HTMLCanvasElement, Record<string, unknown>>();
  vi.stubGlobal(
    "ImageData",
    class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {}
    },
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let context = contexts.get(this);
    if (!context) {
      let pixels: { data: Uint8ClampedArray; width: number } | null = null;
      context = {
        canvas: this,
        putImageData: (image: { data: Uint8ClampedArray; width: number }) => (pixels = image),
        getImageData: (x: number, y: number) => {
          const at = (y * (pixels?.width ?? 0) + x) * 4;
          return { data: pixels ? pixels.data.slice(at, at + 4) : new Uint8ClampedArray(4) };
        },
        drawImage: vi.fn(),
        clearRect: vi.fn(),
        strokeRect: vi.fn(),
        save: vi.fn(),
        restore: vi.fn(),
        beginPath: vi.fn(),
        roundRect: vi.fn(),
        fill: vi.fn(),
        clip: vi.fn(),
      };
      contexts.set(this, context);
    }
    return context as unknown as CanvasRenderingContext2D;
  });
  return contexts;
}

/** A monitor image of 4 by 2 device pixels, each its own colour: red = 10 × x, green = 100 + y. */
const IMAGE = Array.from({ length: 8 }, (_, i) => [10 * (i % 4), 100 + Math.floor(i / 4), 7, 255]).flat();

const overlay: Record<string, Handler> = {
  get_capture_config: () => ({}),
  get_and_clear_pending_gif_open: () => false,
  set_capture_monitor_follow_suspended: () => null,
  close_capture_window: () => null,
  hide_capture_window: () => null,
  take_capture_background_rgba: () => IMAGE,
  set_clipboard_text: () => null,
};

const open = (handlers: Record<string, Handler>) => openPanel("#/capture", "capture", handlers, "get_and_clear_pending_gif_open");

/** The monitor image, at two device pixels to a page pixel. */
const showImage = async (bridge: FakeBridge, extra: Record<string, unknown> = {}) => {
  await act(async () =>
    bridge.fire("capture-background-ready", { path: "/t/bg.raw", format: "raw", token: 3, width: 4, height: 2, scale: 2, httpPort: 0, followGeneration: 1, ...extra }),
  );
  await vi.waitFor(() => expect(bridge.count("take_capture_background_rgba")).toBe(1));
};

const root = () => document.querySelector(".tvl-capture")!;
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(async () => {
    fireEvent.keyDown(window, { key: k, ...init });
  });
const readout = () => screen.getByRole("status", { name: "Colour under the pointer" });
/** A region dragged from the corner, by way of `via`, to (120, 90). */
const selectRegion = async (via = { x: 120, y: 90 }) => {
  await act(async () => {
    fireEvent.mouseDown(root(), { button: 0, clientX: 0, clientY: 0 });
  });
  await act(async () => {
    fireEvent.mouseMove(root(), { clientX: via.x, clientY: via.y });
  });
  await act(async () => {
    fireEvent.mouseUp(root(), { clientX: 120, clientY: 90 });
  });
};

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the capture overlay's colour picker", () => {
  it("reads the colour under the pointer from the monitor image, in the settings' form, and the keyboard moves, switches and copies it", async () => {
    installCanvases();
    const bridge = await open({ ...overlay, get_capture_config: () => ({ colorPicker: { defaultFormat: "rgb" } }) });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await showImage(bridge);
    // Page point (1.6, 0.6) is device pixel (3, 1).
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 1.6, clientY: 0.6 });
    });
    expect(readout().textContent).toBe("rgb(30, 101, 7)");
    expect(screen.getByTestId("magnifier")).toBeTruthy();
    // One arrow step is one device pixel, half a page pixel here.
    await key("ArrowLeft");
    expect(readout().textContent).toBe("rgb(20, 101, 7)");
    await key("ArrowUp");
    expect(readout().textContent).toBe("rgb(20, 100, 7)");
    await key("f");
    expect(readout().textContent).toBe("hsl(112, 87%, 21%)");
    await key("f");
    await key("f");
    expect(readout().textContent).toBe("#146407");
    await key("c");
    expect(bridge.calls.find((c) => c.cmd === "set_clipboard_text")!.args).toEqual({ text: "#146407" });
    expect(screen.getByText("Copied #146407")).toBeTruthy();
    // Beyond the image there is no colour to give.
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 40, clientY: 40 });
    });
    expect(screen.queryByTestId("magnifier")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("while it shows, the colour is the screen's as the back end's picker samples it; a keyboard step reads the image until the pointer moves, and a selection stops the picker", async () => {
    installCanvases();
    const bridge = await open({
      ...overlay,
      get_capture_config: () => ({ colorPicker: { defaultFormat: "rgb" } }),
      start_color_picker: () => null,
      stop_color_picker: () => null,
    });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await showImage(bridge);
    await vi.waitFor(() => expect(bridge.count("start_color_picker")).toBe(1));
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 1.6, clientY: 0.6 });
    });
    // Until the first sample the monitor image stands in.
    expect(readout().textContent).toBe("rgb(30, 101, 7)");
    await act(async () => bridge.fire("color-picked", { hex: "#FF0000", x: -120, y: 45 }));
    expect(readout().textContent).toBe("rgb(255, 0, 0)");
    await key("c");
    expect(bridge.calls.find((c) => c.cmd === "set_clipboard_text")!.args).toEqual({ text: "rgb(255, 0, 0)" });
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 0.6, clientY: 0.6 });
    });
    expect(readout().textContent).toBe("rgb(255, 0, 0)");
    // A step by the keyboard is a pixel of the image, not the pointer's.
    await key("ArrowLeft");
    expect(readout().textContent).toBe("rgb(0, 101, 7)");
    await act(async () => bridge.fire("color-picked", { hex: "#00ff7f", x: -121, y: 45 }));
    expect(readout().textContent).toBe("rgb(0, 101, 7)");
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 0.7, clientY: 0.6 });
    });
    expect(readout().textContent).toBe("rgb(0, 255, 127)");
    await act(async () => bridge.fire("color-picked", { hex: "not a colour", x: 0, y: 0 }));
    expect(readout().textContent).toBe("rgb(0, 255, 127)");
    expect(bridge.count("stop_color_picker")).toBe(0);
    await selectRegion();
    await vi.waitFor(() => expect(bridge.count("stop_color_picker")).toBe(1));
    expect(bridge.count("start_color_picker")).toBe(1);
    expect(rejections).toEqual([]);
  });

  it("runs the back end's picker only while a capture is up: not before its image, not once it is put away", async () => {
    installCanvases();
    const bridge = await open({ ...overlay, start_color_picker: () => null, stop_color_picker: () => null });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    // The overlay's page waits, made ready before any capture.
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(bridge.count("start_color_picker")).toBe(0);
    await showImage(bridge);
    await vi.waitFor(() => expect(bridge.count("start_color_picker")).toBe(1));
    await act(async () => bridge.fire("capture-reset", null));
    await vi.waitFor(() => expect(bridge.count("stop_color_picker")).toBe(1));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(bridge.count("start_color_picker")).toBe(1);
    expect(rejections).toEqual([]);
  });

  it("steps aside over the overlay's toolbars and once a selection is made", async () => {
    installCanvases();
    const bridge = await open(overlay);
    const modes = await screen.findByRole("toolbar", { name: "Capture modes" });
    await showImage(bridge);
    await act(async () => {
      fireEvent.mouseMove(modes, { clientX: 1, clientY: 0 });
    });
    expect(screen.queryByTestId("magnifier")).toBeNull();
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 1, clientY: 0 });
    });
    expect(readout().textContent).toBe("#146407");
    await selectRegion({ x: 2, y: 1 });
    expect(screen.queryByTestId("magnifier")).toBeNull();
    // The letter keys are the annotation tools' again: nothing is copied.
    await key("c");
    expect(bridge.count("set_clipboard_text")).toBe(0);
  });

  it("copying where the clipboard command is not bound shows the not-available state", async () => {
    installCanvases();
    const bridge = await open(Object.fromEntries(Object.entries(overlay).filter(([cmd]) => cmd !== "set_clipboard_text")));
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await showImage(bridge);
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 0, clientY: 0 });
    });
    await key("c");
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("set_clipboard_text");
    expect(rejections).toEqual([]);
  });
});

describe("the capture overlay's effects", () => {
  const select = async () => {
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await act(async () => {
      fireEvent.mouseDown(root(), { button: 0, clientX: 10, clientY: 20 });
    });
    await act(async () => {
      fireEvent.mouseMove(root(), { clientX: 110, clientY: 70 });
    });
    await act(async () => {
      fireEvent.mouseUp(root(), { clientX: 110, clientY: 70 });
    });
  };
  const click = (name: string) =>
    act(async () => {
      fireEvent.click(screen.getByRole("button", { name }));
    });

  it("a damaged stored value counts as no effects; a shadow switched on is kept and drawn into the copy", async () => {
    localStorage.setItem("capture:effectSettings", JSON.stringify({ shadow: "on", cornerRadius: 900 }));
    installCanvases();
    const toDataURL = vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,Rlg=");
    const bridge = await open({ ...overlay, quick_capture_copy: () => null, copy_screenshot_to_clipboard: () => null });
    await select();
    const shadow = screen.getByRole("checkbox", { name: "Shadow" }) as HTMLInputElement;
    expect(shadow.checked).toBe(false);
    expect((screen.getByRole("spinbutton", { name: "Rounded corners" }) as HTMLInputElement).value).toBe("0");
    await click("Copy");
    expect(bridge.count("quick_capture_copy")).toBe(1);

    await act(async () => {
      fireEvent.click(shadow);
    });
    await act(async () => {
      fireEvent.change(screen.getByRole("spinbutton", { name: "Shadow size" }), { target: { value: "10" } });
    });
    expect(JSON.parse(localStorage.getItem("capture:effectSettings")!)).toEqual({ shadow: true, shadowBlur: 10, shadowColor: "rgba(0, 0, 0, 0.35)", cornerRadius: 0 });
    await click("Copy");
    expect(bridge.calls.find((c) => c.cmd === "copy_screenshot_to_clipboard")!.args).toEqual({ base64: "Rlg=" });
    expect(bridge.count("quick_capture_copy")).toBe(1);
    // The picture (100 × 50) with room for a shadow of 10 on every side.
    const written = toDataURL.mock.contexts.at(-1) as HTMLCanvasElement;
    expect([written.width, written.height]).toEqual([100 + 2 * 15, 50 + 2 * 15]);
    expect(rejections).toEqual([]);
  });

  it("the overlay opens with the effects kept last time, and a value typed out of range keeps the one before", async () => {
    localStorage.setItem("capture:effectSettings", JSON.stringify({ shadow: false, cornerRadius: 12 }));
    installCanvases();
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,Ug==");
    const bridge = await open({ ...overlay, quick_capture_copy: () => null, copy_screenshot_to_clipboard: () => null });
    await select();
    const radius = screen.getByRole("spinbutton", { name: "Rounded corners" }) as HTMLInputElement;
    expect(radius.value).toBe("12");
    await act(async () => {
      fireEvent.change(radius, { target: { value: "640" } });
    });
    expect(radius.value).toBe("12");
    // Rounded corners alone are an effect: the copy is drawn, not taken from the screen.
    await click("Copy");
    expect(bridge.count("copy_screenshot_to_clipboard")).toBe(1);
    expect(bridge.count("quick_capture_copy")).toBe(0);
  });
});

describe("the monitor image's way to the overlay", () => {
  let fetched: string[];
  beforeEach(() => {
    fetched = [];
    // The loopback server is not running here: every request fails.
    vi.stubGlobal("fetch", (url: string) => {
      fetched.push(url);
      return Promise.reject(new TypeError("Failed to fetch"));
    });
  });

  it("wakes the loopback server once per port, ignoring its failures, and reports each image shown", async () => {
    installCanvases();
    const bridge = await open({ ...overlay, get_capture_bg_http_port: () => 43117, capture_perf_report: () => null });
    await vi.waitFor(() => expect(fetched).toEqual(["http://127.0.0.1:43117/capture-background/0"]));
    await showImage(bridge, { httpPort: 43117, dispatchMs: 4, sentAtMs: Date.now() - 5, monitorId: 2 });
    // The image itself came by the command after its HTTP fetch failed.
    expect(fetched).toEqual(["http://127.0.0.1:43117/capture-background/0", "http://127.0.0.1:43117/capture-background/3"]);
    await vi.waitFor(() => expect(bridge.count("capture_perf_report")).toBe(1));
    const payload = bridge.calls.find((c) => c.cmd === "capture_perf_report")!.args.payload;
    expect(typeof payload).toBe("string");
    const report = JSON.parse(payload as string);
    expect(report).toMatchObject({ mark: "background-shown", format: "raw", way: "command", token: 3, monitorId: 2, dispatchMs: 4 });
    for (const mark of ["transitMs", "fetchMs", "loadMs", "totalMs"]) expect(report[mark]).toBeGreaterThanOrEqual(0);
    // A port the back end moved to is woken too.
    await act(async () => bridge.fire("capture-background-ready", { path: "/t/bg2.raw", format: "raw", token: 4, width: 4, height: 2, httpPort: 5000, followGeneration: 2 }));
    await vi.waitFor(() => expect(fetched).toContain("http://127.0.0.1:5000/capture-background/0"));
    expect(rejections).toEqual([]);
  });

  it("without a port, a bound report command or a picture, nothing is woken and nothing fails", async () => {
    installCanvases();
    const bridge = await open({ ...overlay, get_capture_bg_http_port: () => 0 });
    await showImage(bridge);
    await vi.waitFor(() => expect(bridge.count("capture_perf_report")).toBe(1));
    expect(fetched).toEqual([]);
    expect(screen.getByRole("toolbar", { name: "Capture modes" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });
});

describe("the capture overlay's window detection", () => {
  it("asks for the elements inside windows when the settings say so, and offers none smaller than their minimum", async () => {
    const editor = {
      id: 9,
      x: 0,
      y: 0,
      width: 400,
      height: 300,
      z: 1,
      children: [
        { id: 91, x: 40, y: 40, width: 100, height: 100 },
        { id: 92, x: 50, y: 50, width: 10, height: 10 },
      ],
    };
    const bridge = await open({
      ...overlay,
      get_capture_config: () => ({ behavior: { autoDetectUiElements: true, childWindowMinWidth: 20, childWindowMinHeight: 20 } }),
      get_windows: () => [editor],
    });
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Window" }));
    });
    await vi.waitFor(() => expect(bridge.count("get_windows")).toBe(1), { timeout: 5000 });
    expect(bridge.calls.find((c) => c.cmd === "get_windows")!.args).toEqual({
      options: { includeChildren: true, childFilter: { minWidth: 20, minHeight: 20 } },
    });
    // The list's answer lands in its own time after the call: the pointer
    // is moved again until the outline follows it, as a user's would be.
    await vi.waitFor(
      async () => {
        await act(async () => {
          fireEvent.mouseMove(root(), { clientX: 55, clientY: 55 });
        });
        expect(screen.getByTestId("hovered-window").getAttribute("style")).toContain(
          "left: 40px; top: 40px; width: 100px; height: 100px",
        );
      },
      { timeout: 5000 },
    );
  });
});

describe("what the overlay tells the back end of its image", () => {
  const REFUSED = "shared buffer unsupported on this platform";

  it.each([
    ["as the shell hands a byte answer over", () => Uint8Array.from(IMAGE)],
    ["as a list of byte values", () => IMAGE],
  ])("paints the pixels the command answers %s", async (_, answer) => {
    const contexts = installCanvases();
    const bridge = await open({ ...overlay, take_capture_background_rgba: answer });
    await showImage(bridge);
    const canvas = document.querySelector<HTMLCanvasElement>("canvas.tvl-capture-background")!;
    await vi.waitFor(() => expect(root().getAttribute("data-background")).toBe("shown"));
    const painted = (contexts.get(canvas)!.getImageData as (x: number, y: number) => { data: Uint8ClampedArray })(3, 1);
    expect([canvas.width, canvas.height, ...painted.data]).toEqual([4, 2, 30, 101, 7, 255]);
    expect(rejections).toEqual([]);
  });

  it("says an image from memory is shown; a back end without a shared buffer is told once", async () => {
    installCanvases();
    const bridge = await open({ ...overlay, post_capture_background_shared: () => Promise.reject(REFUSED) });
    await showImage(bridge);
    await vi.waitFor(() => expect(bridge.count("post_capture_background_shared")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "post_capture_background_shared")!.args).toEqual({});
    await act(async () => bridge.fire("capture-background-ready", { path: "/t/bg2.raw", format: "raw", token: 4, width: 4, height: 2, httpPort: 0, followGeneration: 2 }));
    await vi.waitFor(() => expect(bridge.count("take_capture_background_rgba")).toBe(2));
    await vi.waitFor(() => expect(bridge.count("capture_perf_report")).toBe(2));
    expect(bridge.count("post_capture_background_shared")).toBe(1);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("tells of every image a back end takes the notice for, and of none that could not be shown", async () => {
    installCanvases();
    let pixels: () => unknown = () => IMAGE;
    const bridge = await open({ ...overlay, post_capture_background_shared: () => null, take_capture_background_rgba: () => pixels() });
    await showImage(bridge);
    await act(async () => bridge.fire("capture-background-ready", { format: "memory", token: 4, width: 4, height: 2, httpPort: 0, followGeneration: 2 }));
    await vi.waitFor(() => expect(bridge.count("post_capture_background_shared")).toBe(2));
    // Pixels too few for the image's size, and no file to fall back on.
    pixels = () => IMAGE.slice(0, 8);
    await act(async () => bridge.fire("capture-background-ready", { format: "memory", token: 5, width: 4, height: 2, httpPort: 0, followGeneration: 3 }));
    await vi.waitFor(() => expect(bridge.count("take_capture_background_rgba")).toBe(3));
    await new Promise((r) => setTimeout(r, 50));
    expect(bridge.count("post_capture_background_shared")).toBe(2);
    expect(rejections).toEqual([]);
  });
});

describe("the overlay and the keys", () => {
  it.each([
    ["a back end that gives them", () => null, 1],
    ["a back end that cannot", () => Promise.reject("Screen capture is not running"), 3],
  ])("a click without the keys asks for them, a text box too, and the text is kept, with %s", async (_, answer, asked) => {
    installCanvases();
    // The page has the keys once the back end gave them.
    let focused = false;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const bridge = await open({
      ...overlay,
      focus_capture_overlay: async () => {
        const given = await answer();
        focused = true;
        return given;
      },
    });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    expect(bridge.count("focus_capture_overlay")).toBe(0);
    await selectRegion();
    await vi.waitFor(() => expect(bridge.count("focus_capture_overlay")).toBe(1));
    if (asked > 1) focused = false;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Text" }));
    });
    const drawing = screen.getByRole("img", { name: "Drawing" });
    await act(async () => {
      fireEvent.pointerDown(drawing, { button: 0, clientX: 30, clientY: 30, pointerId: 1 });
    });
    const field = screen.getByRole("textbox", { name: "Text to add" });
    await act(async () => {
      fireEvent.change(field, { target: { value: "Look here" } });
    });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
    });
    expect(drawing.getAttribute("data-shapes")).toBe("1");
    // A refusal leaves the page without the keys: the next click asks again.
    if (asked > 1) focused = false;
    await selectRegion();
    expect(bridge.count("focus_capture_overlay")).toBe(asked);
    expect(rejections).toEqual([]);
  });
});

describe("a picture pasted onto the overlay or dropped on it", () => {
  /** The first bytes of a PNG of `width` × `height`. */
  const pngStart = (width: number, height: number) => {
    const bytes = new Uint8Array(33);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
    new DataView(bytes.buffer).setUint32(16, width);
    new DataView(bytes.buffer).setUint32(20, height);
    return bytes;
  };
  const pinning: Record<string, Handler> = {
    ...overlay,
    write_temp_image_from_base64: () => "/c/watermark_temp_1.png",
    convert_image_to_png_file: (args) => (String(args.path).startsWith("/home/") || args.path === "/c/watermark_temp_1.png" ? "/t/img_1.png" : Promise.reject("Failed to open image: outside the allowed folders")),
    "plugin:fs|read_file": () => pngStart(40, 20),
    create_pin_window: () => "pin_1",
  };
  const data = (types: Record<string, string>, files: File[] = []) => ({ getData: (type: string) => types[type] ?? "", files, types: Object.keys(types) });
  const paste = (clipboardData: unknown, target: EventTarget = window) =>
    act(async () => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: clipboardData });
      target.dispatchEvent(event);
    });

  it("a pasted PNG is pinned and the overlay closes; a pasted JPEG is refused in words and the overlay stays", async () => {
    installCanvases();
    const bridge = await open(pinning);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await paste(data({}, [new File([Uint8Array.from([1])], "a.jpg", { type: "image/jpeg" })]));
    expect((await screen.findByRole("alert")).textContent).toBe("Only PNG pictures can be pasted here; drop the file instead.");
    expect(bridge.count("create_pin_window")).toBe(0);
    // Text is not the overlay's to take.
    await paste(data({ "text/plain": "hello" }));
    expect(bridge.count("write_temp_image_from_base64")).toBe(0);

    await paste(data({}, [new File([Uint8Array.from([1])], "a.png", { type: "image/png" })]));
    await vi.waitFor(() => expect(bridge.count("close_capture_window")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "create_pin_window")!.args).toMatchObject({ imagePath: "/t/img_1.png", width: 40, height: 20, originalPath: null });
    expect(bridge.calls.find((c) => c.cmd === "close_capture_window")!.args).toEqual({ restore: false });
    expect(rejections).toEqual([]);
  });

  it("a dropped file is made PNG by the back end; one it may not read is reported and nothing is pinned", async () => {
    installCanvases();
    const bridge = await open(pinning);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    const drop = (uri: string) =>
      act(async () => {
        fireEvent.drop(root(), { dataTransfer: data({ "text/uri-list": uri }) });
      });
    await drop("file:///etc/shadow");
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to open image: outside the allowed folders");
    expect(bridge.count("create_pin_window")).toBe(0);
    await drop("file:///home/me/photo.jpg");
    await vi.waitFor(() => expect(bridge.count("create_pin_window")).toBe(1));
    expect(bridge.calls.filter((c) => c.cmd === "convert_image_to_png_file").map((c) => c.args.path)).toEqual(["/etc/shadow", "/home/me/photo.jpg"]);
    expect(rejections).toEqual([]);
  });

  it("a paste the engine hands over empty takes the program's clipboard: its file, else its image, else nothing", async () => {
    installCanvases();
    let files: () => unknown = () => ["/home/me/shot.webp"];
    let image: () => unknown = () => Promise.reject("the clipboard holds no image");
    const bridge = await open({ ...pinning, "plugin:clipboard-x|read_files": () => files(), "plugin:clipboard-x|read_image": () => image() });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await paste(data({ "text/uri-list": "" }));
    await vi.waitFor(() => expect(bridge.count("create_pin_window")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "convert_image_to_png_file")!.args).toEqual({ path: "/home/me/shot.webp" });

    files = () => Promise.reject("the clipboard holds no file list");
    image = () => "iVBORw0KGgo=";
    await paste(data({}));
    await vi.waitFor(() => expect(bridge.count("create_pin_window")).toBe(2));
    expect(bridge.calls.find((c) => c.cmd === "write_temp_image_from_base64")!.args).toEqual({ base64: "iVBORw0KGgo=" });

    image = () => Promise.reject("the clipboard holds no image");
    await paste(data({}));
    await new Promise((r) => setTimeout(r, 50));
    expect(bridge.count("convert_image_to_png_file")).toBe(2);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("is left alone while a recording runs", async () => {
    installCanvases();
    const bridge = await open({
      ...pinning,
      get_and_clear_pending_gif_open: () => true,
      get_last_gif_region: () => ({ x: 5, y: 6, width: 200, height: 100 }),
      start_gif_recording: () => null,
      get_gif_recording_status: () => ({ is_recording: true, frame_count: 1, duration: 0.1 }),
      "plugin:window|set_ignore_cursor_events": () => null,
    });
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Record" }));
    });
    await vi.waitFor(() => expect(bridge.count("start_gif_recording")).toBe(1));
    await paste(data({}, [new File([Uint8Array.from([1])], "a.png", { type: "image/png" })]));
    await new Promise((r) => setTimeout(r, 50));
    expect(bridge.count("write_temp_image_from_base64")).toBe(0);
    expect(rejections).toEqual([]);
  });
});
