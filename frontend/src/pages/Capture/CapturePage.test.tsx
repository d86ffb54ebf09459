import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type FakeBridge, type Handler } from "../../test/fakeBridge";
import { installPointerEvents } from "../../test/pointerEvents";
import { deferred, openPanel, preparePageTests } from "../../test/panelHarness";

const rejections = preparePageTests(() => import("./CapturePage"));

installPointerEvents();

const overlay: Record<string, Handler> = {
  get_capture_config: () => ({ gif: { fps: 12, countdownSec: 0, maxFrames: 0 } }),
  get_and_clear_pending_gif_open: () => false,
  set_capture_monitor_follow_suspended: () => null,
  close_capture_window: () => null,
  hide_capture_window: () => null,
  capture_and_crop: () => ({ width: 60, height: 40, path: "/c/capture_2.lz4" }),
  create_editor_window: () => "editor_2",
  get_last_gif_region: () => ({ x: 5, y: 6, width: 200, height: 100 }),
  start_gif_recording: () => null,
  get_gif_recording_status: () => ({ is_recording: true, frame_count: 4, duration: 0.4 }),
  stop_gif_recording: () => ({ editor_label: "editor_8" }),
  focus_editor_window: () => null,
  cancel_gif_recording: () => null,
  take_capture_background_rgba: () => new Array(16).fill(9),
};

const open = (handlers: Record<string, Handler>) => openPanel("#/capture", "capture", handlers, "get_and_clear_pending_gif_open");

/** A press at `from` (on `grip`, else on the overlay), a move to `to` and the release there. */
const drag = async (from: [number, number], to: [number, number], grip?: Element) => {
  const root = document.querySelector(".tvl-capture")!;
  await act(async () => {
    fireEvent.mouseDown(grip ?? root, { button: 0, clientX: from[0], clientY: from[1] });
  });
  await act(async () => {
    fireEvent.mouseMove(root, { clientX: to[0], clientY: to[1] });
  });
  await act(async () => {
    fireEvent.mouseUp(root, { clientX: to[0], clientY: to[1] });
  });
};

const click = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });

const suspensions = (bridge: FakeBridge) => bridge.calls.filter((c) => c.cmd === "set_capture_monitor_follow_suspended").map((c) => c.args.suspended);

describe("the capture overlay", () => {
  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("get_capture_config");
    expect(rejections).toEqual([]);
  });

  it("opens without recordings in the build: no GIF is waiting", async () => {
    const withoutRecordings = Object.fromEntries(Object.entries(overlay).filter(([name]) => name !== "get_and_clear_pending_gif_open"));
    await open(withoutRecordings);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    expect(screen.queryByRole("note")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("a dragged region opens in the editor; the monitor stops following only while it is adjusted", async () => {
    const bridge = await open(overlay);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([110, 120], [50, 80]);
    expect(screen.getByTestId("selection").getAttribute("style")).toContain("left: 50px; top: 80px; width: 60px; height: 40px");
    await click("Edit");
    await vi.waitFor(() => expect(bridge.calls.at(-1)!.cmd).toBe("close_capture_window"));
    expect(bridge.calls.filter((c) => c.cmd !== "set_capture_monitor_follow_suspended").slice(-4)).toEqual([
      { cmd: "hide_capture_window", args: {} },
      { cmd: "capture_and_crop", args: { region: { x: 50, y: 80, width: 60, height: 40 } } },
      { cmd: "create_editor_window", args: { imagePath: "/c/capture_2.lz4", width: 60, height: 40, x: 50, y: 80, sessionCrop: true } },
      { cmd: "close_capture_window", args: { restore: false } },
    ]);
    expect(suspensions(bridge)).toEqual([true]);
  });

  it("a crop the back end refuses is shown over the selection, which stays to be tried again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let crop: () => unknown = () => Promise.reject("Region lies outside the captured image");
    const bridge = await open({ ...overlay, show_capture_window: () => null, capture_and_crop: () => crop() });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([50, 80], [110, 120]);
    await click("Edit");
    expect((await screen.findByRole("alert")).textContent).toBe("Region lies outside the captured image");
    expect(bridge.count("show_capture_window")).toBe(1);
    expect(bridge.count("create_editor_window")).toBe(0);
    expect(screen.getByTestId("selection").getAttribute("style")).toContain("left: 50px; top: 80px; width: 60px; height: 40px");
    crop = () => ({ width: 60, height: 40, path: "/c/capture_3.lz4" });
    await click("Edit");
    await vi.waitFor(() => expect(bridge.count("create_editor_window")).toBe(1));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("in window mode the window under the pointer is shown, and a click opens that window in the editor", async () => {
    const bridge = await open({
      ...overlay,
      get_windows: () => [{ id: 42, title: "Notes", x: 30, y: 40, width: 300, height: 200, z: 1 }],
      capture_window: () => ({ width: 300, height: 200, path: "/c/window_1.lz4" }),
    });
    await click("Window");
    await vi.waitFor(() => expect(bridge.count("get_windows")).toBe(1), { timeout: 5000 });
    expect(bridge.calls.find((c) => c.cmd === "get_windows")!.args).toEqual({ options: { includeChildren: false } });
    const root = document.querySelector(".tvl-capture")!;
    await act(async () => {
      fireEvent.mouseMove(root, { clientX: 100, clientY: 100 });
    });
    expect(screen.getByTestId("hovered-window").getAttribute("style")).toContain("left: 30px; top: 40px; width: 300px; height: 200px");
    await act(async () => {
      fireEvent.mouseDown(root, { button: 0, clientX: 100, clientY: 100 });
    });
    await act(async () => {
      fireEvent.mouseUp(root, { clientX: 100, clientY: 100 });
    });
    await click("Edit");
    await vi.waitFor(() => expect(bridge.count("create_editor_window")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "capture_window")!.args).toEqual({ windowId: 42 });
    expect(bridge.calls.find((c) => c.cmd === "create_editor_window")!.args).toEqual({
      imagePath: "/c/window_1.lz4",
      width: 300,
      height: 200,
      x: 30,
      y: 40,
      sessionCrop: true,
    });
  });

  it("a selection is pinned as a picture, and its text shown in a dialog where the settings say so", async () => {
    // The window's canvas, as a web view has it.
    const context = { putImageData: vi.fn(), drawImage: vi.fn(), clearRect: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,UElO");
    const bridge = await open({
      ...overlay,
      get_capture_config: () => ({ ocrResultMode: "modal", ocrProvider: "tesseract" }),
      "plugin:ocr|extract_text_from_image": () => ({ text: "Invoice 42" }),
      save_temp_screenshot_base64: () => "/tmp/screenshot_1.png",
      create_pin_window: () => "pin_1",
    });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([10, 20], [110, 70]);
    await click("Recognise text");
    expect((await screen.findByRole("dialog", { name: "Recognised text" })).querySelector("textarea")!.value).toBe("Invoice 42");
    expect(bridge.calls.find((c) => c.cmd === "plugin:ocr|extract_text_from_image")!.args).toMatchObject({ base64: "UElO", provider: "tesseract" });
    expect(context.drawImage).toHaveBeenCalledWith(expect.anything(), 10, 20, 100, 50, 0, 0, 100, 50);
    await click("Pin");
    await vi.waitFor(() => expect(bridge.count("close_capture_window")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "save_temp_screenshot_base64")!.args).toEqual({ base64: "UElO" });
    expect(bridge.calls.find((c) => c.cmd === "create_pin_window")!.args).toEqual({ imagePath: "/tmp/screenshot_1.png", width: 100, height: 50, x: 10, y: 20, originalPath: null });
    expect(rejections).toEqual([]);
  });

  it("a selection goes to the default image host as the settings are now; its link is copied, its refusal shown", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ({ putImageData: vi.fn(), drawImage: vi.fn(), clearRect: vi.fn() }) as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,VVBM");
    // A host set up in the settings after the overlay read them, with no
    // event to tell it.
    const folder = { id: "h1", name: "Shots", type: "local", enabled: true, localDir: "/home/me/shots" };
    let settings: Record<string, unknown> = { imageHosts: [] };
    const url = "file:///home/me/shots/tavrel/2026/12/screenshot-0123456789ab.png";
    let answer: () => unknown = () => ({ url, key: "tavrel/2026/12/screenshot-0123456789ab.png", provider: "local", width: 100, height: 50, mime: "image/png" });
    const bridge = await open({
      ...overlay,
      get_config: () => settings,
      save_temp_screenshot_base64: () => "/tmp/screenshot_3.png",
      "plugin:image-host|upload_image": () => answer(),
      set_clipboard_text: () => null,
    });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([10, 20], [110, 70]);
    settings = { imageHosts: [folder], defaultImageHostId: "h1" };
    await click("Upload");
    expect((await screen.findByRole("status")).textContent).toBe(`Uploaded; the address is copied: ${url}`);
    expect(bridge.calls.find((c) => c.cmd === "plugin:image-host|upload_image")!.args).toEqual({ filePath: "/tmp/screenshot_3.png", host: folder });
    expect(bridge.calls.filter((c) => c.cmd === "set_clipboard_text").map((c) => c.args)).toEqual([{ text: url }]);

    answer = () => {
      throw "Create local image directory failed: Permission denied (os error 13)";
    };
    await click("Upload");
    expect((await screen.findByRole("alert")).textContent).toBe("Create local image directory failed: Permission denied (os error 13)");
    expect(bridge.count("set_clipboard_text")).toBe(1);
    expect(rejections).toEqual([]);
  });

  it("a selection with a drawing is copied as drawn; without one the back end copies the screen", async () => {
    const context = { putImageData: vi.fn(), drawImage: vi.fn(), clearRect: vi.fn(), save: vi.fn(), restore: vi.fn(), strokeRect: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,RFJBVw==");
    const bridge = await open({ ...overlay, copy_screenshot_to_clipboard: () => null, quick_capture_copy: () => null });
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([10, 20], [210, 120]);
    await click("Rectangle");
    const drawing = screen.getByRole("img", { name: "Drawing" });
    await act(async () => {
      fireEvent.pointerDown(drawing, { button: 0, clientX: 20, clientY: 20, pointerId: 1 });
    });
    await act(async () => {
      fireEvent.pointerMove(drawing, { clientX: 80, clientY: 60, pointerId: 1 });
    });
    await act(async () => {
      fireEvent.pointerUp(drawing, { clientX: 80, clientY: 60, pointerId: 1 });
    });
    expect(drawing.getAttribute("data-shapes")).toBe("1");
    await click("Copy");
    expect(bridge.calls.find((c) => c.cmd === "copy_screenshot_to_clipboard")!.args).toEqual({ base64: "RFJBVw==" });
    expect(context.strokeRect).toHaveBeenCalledTimes(1);
    expect(bridge.count("quick_capture_copy")).toBe(0);

    await click("Undo");
    expect(drawing.getAttribute("data-shapes")).toBe("0");
    await click("Copy");
    expect(bridge.calls.find((c) => c.cmd === "quick_capture_copy")!.args).toEqual({ region: { x: 10, y: 20, width: 200, height: 100 } });
    expect(rejections).toEqual([]);
  });

  it("a scrolling capture narrowed to its content shows its frames and preview, warns of a doubtful frame, and closes when finished", async () => {
    let frames = 1;
    const status = () => ({ frame_count: frames, is_complete: false, total_height: frames * 100, total_width: 200 });
    const bridge = await open({
      ...overlay,
      start_scroll_capture: status,
      capture_scroll_next_frame: () => {
        frames += 1;
        return status();
      },
      stop_scroll_capture: () => null,
    });
    await click("Scrolling");
    await drag([0, 0], [220, 300]);
    await act(async () =>
      bridge.fire("scroll-capture-scrollbars-detected", { scrollbars: [], content_region: { x: 0, y: 0, width: 200, height: 300 }, original_region: {} }),
    );
    await click("Leave them out");
    await click("Start scrolling capture");
    expect(bridge.calls.find((c) => c.cmd === "start_scroll_capture")!.args).toEqual({
      region: { x: 0, y: 0, width: 200, height: 300 },
      skipRestore: false,
      scrollDirection: "vertical",
    });
    expect(screen.getByText("1 frame, 100 px")).toBeTruthy();
    await click("Take frame");
    expect(screen.getByText("2 frames, 200 px")).toBeTruthy();
    await act(async () => bridge.fire("scroll-capture-preview", { image: "UklGRg==", direction: "vertical", viewport_start: 0, viewport_end: 1, truncated: false }));
    expect((screen.getByRole("img", { name: "What the scrolling capture holds so far" }) as HTMLImageElement).src).toBe("data:image/webp;base64,UklGRg==");
    await act(async () => bridge.fire("scroll-capture-suspicious-frame", { frame_index: 1 }));
    expect(screen.getByRole("alert").textContent).toContain("Frame 2");
    await click("Finish");
    await vi.waitFor(() => expect(bridge.calls.find((c) => c.cmd === "close_capture_window")?.args).toEqual({ restore: false }));
    expect(rejections).toEqual([]);
  });

  it("a scrolling capture opens the overlay over its region while it runs and makes it whole again when it ends", async () => {
    const status = () => ({ frame_count: 1, is_complete: false, total_height: 300, total_width: 200 });
    const bridge = await open({
      ...overlay,
      start_scroll_capture: status,
      cancel_scroll_capture: () => null,
      "plugin:window|set_shape": () => null,
    });
    await click("Scrolling");
    await drag([0, 0], [200, 300]);
    expect(bridge.count("plugin:window|set_shape")).toBe(0);
    await click("Start scrolling capture");
    const shapes = () => bridge.calls.filter((c) => c.cmd === "plugin:window|set_shape").map((c) => c.args);
    await vi.waitFor(() => expect(shapes().length).toBe(1));
    // The region's outline is drawn, not what lies around it.
    expect(shapes()[0]!.shown).toEqual(
      expect.arrayContaining([
        { x: -2, y: 300, width: 204, height: 2 },
        { x: 200, y: 0, width: 2, height: 300 },
      ]),
    );
    expect(shapes()[0]!.shown).not.toContainEqual(expect.objectContaining({ width: 1024 }));
    expect(Array.isArray(shapes()[0]!.input)).toBe(true);
    // New frames redraw the toolbar; an unchanged shape is not sent again.
    await act(async () => bridge.fire("scroll-capture-status", status()));
    expect(shapes().length).toBe(1);
    await click("Cancel");
    await vi.waitFor(() => expect(shapes().at(-1)).toEqual({ shown: null, input: null }));
    expect(shapes().length).toBe(2);
    expect(rejections).toEqual([]);
  });

  it("a scrolling capture that scrolls by itself sends its settings and can be switched off and on", async () => {
    const bridge = await open({
      ...overlay,
      start_scroll_capture_auto: () => ({ frame_count: 1, is_complete: false, total_height: 300, total_width: 200 }),
      set_scroll_auto: (args) => args.enabled,
    });
    await click("Scrolling");
    await drag([0, 0], [200, 300]);
    await click("Scroll by itself");
    expect(bridge.calls.find((c) => c.cmd === "start_scroll_capture_auto")!.args).toEqual({
      config: { region: { x: 0, y: 0, width: 200, height: 300 }, scroll_amount: 0, scroll_delay: 400, max_scrolls: 80, scroll_direction: "vertical" },
    });
    expect(bridge.count("start_scroll_capture")).toBe(0);
    const toggle = screen.getByRole("button", { name: "Scroll by itself" });
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    await act(async () => bridge.fire("scroll-capture-auto-paused", { reason: "idle" }));
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await click("Scroll by itself");
    expect(bridge.calls.filter((c) => c.cmd === "set_scroll_auto").map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(rejections).toEqual([]);
  });

  it("the selection is resized by a handle and moved by its inside before it is used", async () => {
    const bridge = await open(overlay);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([100, 100], [200, 150]);
    await drag([200, 150], [260, 170], document.querySelector('[data-handle="se"]')!);
    await drag([150, 120], [140, 130]);
    expect(screen.getByTestId("selection").getAttribute("style")).toContain("left: 90px; top: 110px; width: 160px; height: 70px");
    await click("Edit");
    await vi.waitFor(() => expect(bridge.count("capture_and_crop")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "capture_and_crop")!.args).toEqual({ region: { x: 90, y: 110, width: 160, height: 70 } });
  });

  it("a click without a drag selects nothing; Escape clears the selection and closes, giving focus back", async () => {
    const bridge = await open(overlay);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await drag([10, 10], [12, 11]);
    expect(screen.queryByTestId("selection")).toBeNull();
    await drag([10, 10], [100, 100]);
    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(screen.queryByTestId("selection")).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === "close_capture_window")).toEqual([{ cmd: "close_capture_window", args: { restore: true } }]);
    expect(suspensions(bridge)).toEqual([true, false]);
  });

  it("the same monitor image announced twice is fetched once", async () => {
    const bridge = await open(overlay);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    const event = { path: "/t/bg.raw", format: "raw", token: 5, width: 2, height: 2, httpPort: 0, followGeneration: 1 };
    await act(async () => {
      bridge.fire("capture-background-ready", event);
      bridge.fire("capture-background-ready", event);
    });
    expect(bridge.count("take_capture_background_rgba")).toBe(1);
    // The compressed copy of the same capture does not replace its raw pixels.
    await act(async () => bridge.fire("capture-background-ready", { ...event, path: "/t/bg.lz4", format: "lz4", temp: false }));
    expect(bridge.count("plugin:fs|read_file")).toBe(0);
  });

  it("a monitor image sent before the overlay can draw is painted once it does", async () => {
    const answer = deferred<boolean>();
    const bridge = await open({ ...overlay, get_and_clear_pending_gif_open: () => answer.promise });
    await act(async () => bridge.fire("capture-background-ready", { path: "/t/early.raw", format: "raw", token: 6, width: 2, height: 2, httpPort: 0, followGeneration: 1 }));
    await vi.waitFor(() => expect(bridge.count("take_capture_background_rgba")).toBe(1));
    expect(document.querySelector("canvas")).toBeNull();
    await act(async () => answer.resolve(false));
    await screen.findByRole("toolbar", { name: "Capture modes" });
    const canvas = document.querySelector<HTMLCanvasElement>("canvas.tvl-capture-background")!;
    expect([canvas.width, canvas.height]).toEqual([2, 2]);
    expect(rejections).toEqual([]);
  });

  it("GIF mode starts on the last region; Escape while recording stops it and hands the focus to its editor", async () => {
    const bridge = await open(overlay);
    await screen.findByRole("toolbar", { name: "Capture modes" });
    await act(async () => bridge.fire("open-for-gif"));
    await screen.findByRole("button", { name: "Record" });
    expect(screen.getByTestId("selection").getAttribute("style")).toContain("left: 5px; top: 6px; width: 200px; height: 100px");
    await click("Record");
    await vi.waitFor(() => expect(bridge.count("start_gif_recording")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "start_gif_recording")!.args).toEqual({
      config: { region: { x: 5, y: 6, width: 200, height: 100 }, resolution: "balanced", fps: 12, quality: 10, show_cursor: false, highlight_clicks: false },
    });
    expect(await screen.findByText("4 frames, 0.4 s")).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    await vi.waitFor(() => expect(bridge.count("close_capture_window")).toBe(1));
    const course = bridge.calls.map((c) => c.cmd).filter((c) => ["stop_gif_recording", "focus_editor_window", "close_capture_window"].includes(c));
    expect(course).toEqual(["stop_gif_recording", "focus_editor_window", "close_capture_window"]);
    expect(bridge.calls.find((c) => c.cmd === "close_capture_window")!.args).toEqual({ restore: false });
    expect(bridge.calls.find((c) => c.cmd === "focus_editor_window")!.args).toEqual({ label: "editor_8" });
    expect(rejections).toEqual([]);
  });

  it("a recording whose frame cannot be written says why, is cancelled, and gives the overlay the pointer back", async () => {
    const bridge = await open({ ...overlay, get_and_clear_pending_gif_open: () => true, "plugin:window|set_ignore_cursor_events": () => null });
    await screen.findByRole("button", { name: "Record" });
    await click("Record");
    await vi.waitFor(() => expect(bridge.count("plugin:window|set_ignore_cursor_events")).toBe(1));
    await act(async () => bridge.fire("gif-recording-failed", "No space left on device"));
    expect(screen.getByRole("alert").textContent).toBe("The recording stopped: a frame could not be written (No space left on device).");
    expect(bridge.count("cancel_gif_recording")).toBe(1);
    expect(bridge.count("stop_gif_recording")).toBe(0);
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "plugin:window|set_ignore_cursor_events").map((c) => c.args.value)).toEqual([true, false]));
    expect(screen.getByRole("toolbar", { name: "Capture modes" })).toBeTruthy();
    // The recording is over: a late second report changes nothing.
    await act(async () => bridge.fire("gif-recording-failed", "No space left on device"));
    expect(bridge.count("cancel_gif_recording")).toBe(1);
    expect(rejections).toEqual([]);
  });

  it("a recording that reaches the back end's frame limit stops once and hands the focus to its editor", async () => {
    const bridge = await open({ ...overlay, get_and_clear_pending_gif_open: () => true });
    await screen.findByRole("button", { name: "Record" });
    await click("Record");
    await vi.waitFor(() => expect(bridge.count("start_gif_recording")).toBe(1));
    // The settings set no limit: only the back end's own ends it.
    expect(bridge.calls.find((c) => c.cmd === "start_gif_recording")!.args.config).not.toHaveProperty("max_frames");
    await act(async () => {
      bridge.fire("gif-recording-max-frames", 3600);
      bridge.fire("gif-recording-max-frames", 3600);
    });
    await vi.waitFor(() => expect(bridge.count("close_capture_window")).toBe(1));
    expect(bridge.count("stop_gif_recording")).toBe(1);
    expect(bridge.calls.find((c) => c.cmd === "focus_editor_window")!.args).toEqual({ label: "editor_8" });
    expect(rejections).toEqual([]);
  });

  it("a recording that cannot start says why, is cancelled, and leaves the region to try again", async () => {
    const bridge = await open({ ...overlay, get_and_clear_pending_gif_open: () => true, start_gif_recording: () => Promise.reject("Failed to start capture: busy") });
    await screen.findByRole("button", { name: "Record" });
    await click("Record");
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Failed to start capture: busy");
    expect(bridge.count("cancel_gif_recording")).toBe(1);
    expect(screen.getByRole("toolbar", { name: "Capture modes" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });
});
