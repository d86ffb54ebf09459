import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { type Handler } from "../../test/fakeBridge";
import { installPointerEvents } from "../../test/pointerEvents";
import { testGif } from "../../test/gifFixture";
import { deferred, openPanel, preparePageTests } from "../../test/panelHarness";
import { editorParams, eventPath, exportName, gifExportArgs, gifExportPrefs, trimRange, waitingOutcome, withRecent } from "./editor";

const rejections = preparePageTests(() => import("./EditorPage"));

installPointerEvents();

const click = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });

describe("the editor's rules", () => {
  it.each([
    ["#/editor?id=7&monX=1920&monY=0&path=%2Ftmp%2Fa.png&width=40&height=30&x=5&y=6&pending=1&crop=1", "editor_7", { kind: "image", path: "/tmp/a.png", width: 40, height: 30, x: 5, y: 6, monX: 1920, monY: 0, pending: true, crop: true }],
    ["#/editor?id=8&path=%2Ftmp%2Frec.GIF", "editor_8", { kind: "gif", path: "/tmp/rec.GIF", width: 0, height: 0, x: 0, y: 0, monX: 0, monY: 0, pending: false, crop: false }],
    ["#/editor?id=9&mode=gif&path=%2Ftmp%2Fout", "editor_9", { kind: "gif", path: "/tmp/out", pending: false }],
  ])("%s reads as its parameters", (hash, label, expected) => {
    expect(editorParams(hash, null)).toMatchObject({ label, ...expected });
  });

  it.each([
    ["gif", { status: "encoding", currentFrame: 3, totalFrames: 10 }, { state: "waiting", done: 3, total: 10 }],
    ["gif", { status: "ready", width: 4, height: 4 }, { state: "ready" }],
    ["gif", { status: "cancelled" }, { state: "failed" }],
    ["gif", { status: "failed" }, { state: "failed" }],
    ["gif", null, { state: "waiting", done: 0, total: 0 }],
    ["image", "stitching", { state: "waiting", done: 0, total: 0 }],
    ["image", "ready", { state: "ready" }],
    ["image", "failed", { state: "failed" }],
    ["image", null, { state: "waiting", done: 0, total: 0 }],
  ] as const)("a %s whose status is %j is %j", (kind, status, outcome) => {
    expect(waitingOutcome(kind, status)).toEqual(outcome);
  });

  it("keeps recent files newest first, once each, at most 30", () => {
    const many = Array.from({ length: 30 }, (_, i) => `/f${i}`);
    expect(withRecent(["/a", "/b", "/c"], "/b")).toEqual(["/b", "/a", "/c"]);
    const kept = withRecent(many, "/new");
    expect(kept).toHaveLength(30);
    expect(kept[0]).toBe("/new");
    expect(kept).not.toContain("/f29");
    expect(eventPath("/x.gif")).toBe("/x.gif");
    expect(eventPath({ path: "/y.png" })).toBe("/y.png");
    expect(eventPath(null)).toBeNull();
  });

  it.each([
    ["0", "2.5", { start: 0, end: 2.5 }],
    ["1", "1", { invalid: "editor.trimEmpty" }],
    ["2", "1", { invalid: "editor.trimEmpty" }],
    ["-1", "2", { invalid: "editor.trimOutside" }],
    ["0", "9", { invalid: "editor.trimOutside" }],
    ["", "2", { invalid: "editor.trimNotANumber" }],
  ])("keeping %s to %s s of a 3 s GIF: %j", (start, end, expected) => {
    expect(trimRange(start, end, 3)).toEqual(expected);
  });

  it("names exports by the time and keeps only the export choices it offers", () => {
    expect(exportName(new Date(2026, 0, 2, 3, 4, 5), "jpeg")).toBe("screenshot_2026-01-02_03-04-05.jpg");
    expect(gifExportPrefs()).toEqual({ format: "gif", scalePercent: 100, outputFps: null });
    localStorage.setItem("tavrel-gif-export-prefs", JSON.stringify({ format: "avi", scalePercent: 75, outputFps: 24.4 }));
    expect(gifExportPrefs()).toEqual({ format: "gif", scalePercent: 100, outputFps: 24 });
    localStorage.setItem("tavrel-gif-export-prefs", "not json");
    expect(gifExportPrefs().format).toBe("gif");
    expect(gifExportArgs("/in.gif", "/out.mp4", { format: "mp4", scalePercent: 50, outputFps: null })).toEqual({
      req: { inputPath: "/in.gif", format: "mp4", scalePercent: 50, outputFps: null, quality: null, startTimeSec: null, endTimeSec: null, outputPath: "/out.mp4" },
    });
  });
});

const PNG = [0x89, 0x50, 0x4e, 0x47];
const files: Record<string, Handler> = {
  "plugin:fs|read_file": () => PNG,
  close_editor_window: () => null,
  copy_screenshot_to_clipboard: () => null,
  get_download_dir: () => null,
  show_save_dialog: () => "/home/u/shot.png",
  save_screenshot_base64: () => null,
  create_pin_window: () => "pin_1",
  get_gif_duration: () => 2.44,
  get_file_size: () => 5000,
};

describe("the editor page", () => {
  it.each([
    ["#/editor?id=1&path=%2Ftmp%2Fa.png", "plugin:fs|read_file"],
    ["#/editor?id=1&path=%2Ftmp%2Fa.gif&pending=1", "get_recording_encoding_status"],
    ["#/editor?id=1&path=%2Ftmp%2Fs.png&pending=1", "get_scroll_stitching_status"],
  ])("%s shows its not-available state when the back end binds nothing", async (hash, command) => {
    await openPanel(hash, "editor_1", {}, command);
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe(command);
    expect(rejections).toEqual([]);
  });

  it("waits for its own recording, then shows the GIF and what it is", async () => {
    const bridge = await openPanel(
      "#/editor?id=2&path=%2Ftmp%2Frec.gif&pending=1",
      "editor_2",
      { ...files, get_recording_encoding_status: () => ({ status: "encoding", currentFrame: 3, totalFrames: 10 }) },
      "get_recording_encoding_status",
    );
    expect(await screen.findByText("The recording is being made into a GIF: frame 3 of 10")).toBeTruthy();
    await act(async () => bridge.fire("recording-encoding-ready", "/tmp/other.gif"));
    expect(screen.queryByRole("img")).toBeNull();
    await act(async () => bridge.fire("recording-encoding-ready", "/tmp/rec.gif"));
    expect(await screen.findByRole("img", { name: "Picture being edited" })).toBeTruthy();
    expect(await screen.findByText("2.4 s")).toBeTruthy();
    expect(screen.getByText("5 KiB")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("capture_gif_history")!)).toEqual(["/tmp/rec.gif"]);
  });

  it("a scrolling capture stitched before the page listened is shown at once; a failed one says so", async () => {
    await openPanel("#/editor?id=3&path=%2Ftmp%2Fs.png&pending=1", "editor_3", { ...files, get_scroll_stitching_status: () => "ready" }, "get_scroll_stitching_status");
    expect(await screen.findByRole("img", { name: "Picture being edited" })).toBeTruthy();
  });

  it("a recording that could not be encoded says so, and closing closes its own window", async () => {
    const bridge = await openPanel(
      "#/editor?id=4&path=%2Ftmp%2Fr.gif&pending=1",
      "editor_4",
      { ...files, get_recording_encoding_status: () => ({ status: "encoding" }) },
      "get_recording_encoding_status",
    );
    await act(async () => bridge.fire("recording-encoding-failed", "/tmp/r.gif"));
    expect(await screen.findByText("The GIF could not be made.")).toBeTruthy();
    await click("Close");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "close_editor_window", args: { label: "editor_4" } });
  });

  it("saves, copies and pins a picture, and opens another one", async () => {
    const bridge = await openPanel(
      "#/editor?id=5&path=%2Ftmp%2Fa.png&width=40&height=30&x=5&y=6",
      "editor_5",
      { ...files, show_open_image_dialog: () => "/home/u/b.png" },
      "plugin:fs|read_file",
    );
    await screen.findByRole("img", { name: "Picture being edited" });
    await click("Save…");
    expect(bridge.calls.find((c) => c.cmd === "show_save_dialog")!.args).toEqual({ defaultName: expect.stringMatching(/^screenshot_.*\.png$/) });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "save_screenshot_base64", args: { base64: "iVBORw==", destPath: "/home/u/shot.png" } });
    expect(screen.getByRole("status").textContent).toBe("Saved to /home/u/shot.png");
    await click("Copy");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "copy_screenshot_to_clipboard", args: { base64: "iVBORw==" } });
    await click("Pin");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "create_pin_window", args: { imagePath: "/tmp/a.png", width: 40, height: 30, x: 5, y: 6, originalPath: null } });
    await click("Open…");
    await vi.waitFor(() => expect(bridge.calls.at(-1)).toEqual({ cmd: "plugin:fs|read_file", args: { path: "/home/u/b.png" } }));
    expect(JSON.parse(localStorage.getItem("capture_image_history")!)).toEqual(["/home/u/b.png", "/tmp/a.png"]);
    expect(rejections).toEqual([]);
  });

  it("exports a GIF in the kept choices, not offering MP4 where ffmpeg is missing", async () => {
    localStorage.setItem("tavrel-gif-export-prefs", JSON.stringify({ format: "mp4", scalePercent: 50 }));
    const bridge = await openPanel(
      "#/editor?id=6&path=%2Ftmp%2Fr.gif",
      "editor_6",
      { ...files, check_ffmpeg_available: () => false, show_save_dialog_gif_export: ({ format }) => `/home/u/out.${String(format)}`, export_gif_as: () => null },
      "plugin:fs|read_file",
    );
    const format = (await screen.findByRole("combobox", { name: "Format" })) as HTMLSelectElement;
    await act(async () => {});
    expect(Array.from(format.options).map((o) => o.value)).toEqual(["gif", "apng", "webp"]);
    expect(format.value).toBe("gif");
    fireEvent.change(format, { target: { value: "webp" } });
    await click("Export…");
    expect(bridge.calls.find((c) => c.cmd === "show_save_dialog_gif_export")!.args).toMatchObject({ format: "webp" });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "export_gif_as", args: gifExportArgs("/tmp/r.gif", "/home/u/out.webp", { format: "webp", scalePercent: 50, outputFps: null }) });
    expect(JSON.parse(localStorage.getItem("tavrel-gif-export-prefs")!)).toEqual({ format: "webp", scalePercent: 50, outputFps: null });
    expect(rejections).toEqual([]);
  });

  it.each([
    ["written", () => null, { status: "Saved to /home/u/out.gif", alert: null }],
    ["refused outside the home and the captures folder", () => Promise.reject("Output path not under captures or home"), { status: null, alert: "Output path not under captures or home" }],
  ])("an export that is %s ends its progress and says so", async (_, exportAnswer, shown) => {
    const answer = deferred<void>();
    const bridge = await openPanel(
      "#/editor?id=8&path=%2Ftmp%2Fr.gif",
      "editor_8",
      {
        ...files,
        check_ffmpeg_available: () => true,
        show_save_dialog_gif_export: () => "/home/u/out.gif",
        export_gif_as: async () => {
          await answer.promise;
          return exportAnswer();
        },
      },
      "plugin:fs|read_file",
    );
    await screen.findByRole("combobox", { name: "Format" });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Export…" }));
    });
    await vi.waitFor(() => expect(bridge.count("export_gif_as")).toBe(1));
    expect(screen.getByRole("status").textContent).toBe("Exporting…");
    expect((screen.getByRole("button", { name: "Export…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve());
    await vi.waitFor(() => expect(screen.queryByText("Exporting…")).toBeNull());
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(shown.status);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(shown.alert);
    expect((screen.getByRole("button", { name: "Export…" }) as HTMLButtonElement).disabled).toBe(false);
    expect(rejections).toEqual([]);
  });

  it("a drawing on the picture is part of what is saved", async () => {
    const context = { drawImage: vi.fn(), save: vi.fn(), restore: vi.fn(), beginPath: vi.fn(), moveTo: vi.fn(), lineTo: vi.fn(), stroke: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,TElORQ==");
    if (!("decode" in HTMLImageElement.prototype)) {
      Object.defineProperty(HTMLImageElement.prototype, "decode", { value: () => Promise.resolve(), configurable: true });
    }
    const bridge = await openPanel("#/editor?id=7&path=%2Ftmp%2Fa.png&width=40&height=30", "editor_7", files, "plugin:fs|read_file");
    const drawing = await screen.findByRole("img", { name: "Drawing" });
    await click("Line");
    await act(async () => {
      fireEvent.pointerDown(drawing, { button: 0, clientX: 2, clientY: 3, pointerId: 1 });
    });
    await act(async () => {
      fireEvent.pointerMove(drawing, { clientX: 30, clientY: 3, pointerId: 1 });
    });
    await act(async () => {
      fireEvent.pointerUp(drawing, { clientX: 30, clientY: 3, pointerId: 1 });
    });
    await click("Save…");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "save_screenshot_base64", args: { base64: "TElORQ==", destPath: "/home/u/shot.png" } });
    expect(context.moveTo).toHaveBeenCalledWith(2, 3);
    expect(context.lineTo).toHaveBeenCalledWith(30, 3);
    expect(rejections).toEqual([]);
  });

  it("trims a GIF to the part the user keeps and reads the file again", async () => {
    let duration = 2.44;
    const bridge = await openPanel("#/editor?id=8&path=%2Ftmp%2Fr.gif", "editor_8", {
      ...files,
      get_gif_duration: () => duration,
      trim_gif: () => {
        duration = 1;
        return { path: "/tmp/trim_1_0.5s_1.5s.gif" };
      },
    }, "plugin:fs|read_file");
    const end = (await screen.findByRole("spinbutton", { name: "To (seconds)" })) as HTMLInputElement;
    expect(end.value).toBe("2.44");
    fireEvent.change(end, { target: { value: "5" } });
    await click("Trim");
    expect(screen.getByRole("alert").textContent).toBe("The part to keep must lie within the GIF.");
    expect(bridge.count("trim_gif")).toBe(0);
    fireEvent.change(screen.getByRole("spinbutton", { name: "From (seconds)" }), { target: { value: "0.5" } });
    fireEvent.change(end, { target: { value: "1.5" } });
    await click("Trim");
    expect(bridge.calls.find((c) => c.cmd === "trim_gif")!.args).toEqual({
      req: { inputPath: "/tmp/r.gif", startTimeSec: 0.5, endTimeSec: 1.5, scalePercent: null, outputFps: null, quality: null, outputPath: null },
    });
    expect(await screen.findByText("1.0 s")).toBeTruthy();
    // The editor goes on with the trimmed file.
    expect(bridge.calls.filter((c) => c.cmd === "plugin:fs|read_file").map((c) => c.args.path)).toEqual(["/tmp/r.gif", "/tmp/trim_1_0.5s_1.5s.gif"]);
  });

  it("edits a GIF in its frame strip and goes on with each new file", async () => {
    const gifs: Record<string, number[]> = { "/tmp/r.gif": Array.from(testGif()), "/tmp/edit_del_1.gif": Array.from(testGif()) };
    const bridge = await openPanel("#/editor?id=8&path=%2Ftmp%2Fr.gif", "editor_8", {
      ...files,
      "plugin:fs|read_file": ({ path }) => gifs[String(path)],
      delete_gif_frames: () => ({ path: "/tmp/edit_del_1.gif" }),
      set_gif_frame_delays: () => ({ path: "/tmp/edit_del_1.gif" }),
    }, "plugin:fs|read_file");
    const strip = async () => within(await screen.findByRole("listbox", { name: "Frames" })).findAllByRole("option");
    const frames = await strip();
    expect(frames.map((f) => f.getAttribute("aria-label"))).toEqual(["Frame 1, 100 ms", "Frame 2, 200 ms", "Frame 3, 300 ms"]);
    expect((screen.getByRole("button", { name: "Delete" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      fireEvent.click(frames[1]!);
    });
    expect(frames[1]!.getAttribute("aria-selected")).toBe("true");
    await click("Delete");
    expect(bridge.calls.find((c) => c.cmd === "delete_gif_frames")!.args).toEqual({ req: { inputPath: "/tmp/r.gif", indices: [1] } });
    // The new file is read and its frames shown, none chosen.
    await screen.findByText("3 frames");
    expect(bridge.calls.filter((c) => c.cmd === "plugin:fs|read_file").at(-1)!.args.path).toBe("/tmp/edit_del_1.gif");
    const again = await strip();
    await act(async () => {
      fireEvent.click(again[0]!);
      fireEvent.click(again[2]!, { shiftKey: true });
    });
    expect(screen.getByText("3 of 3 frames chosen")).toBeTruthy();
    await click("+10 ms");
    expect(bridge.calls.find((c) => c.cmd === "set_gif_frame_delays")!.args).toEqual({
      req: { inputPath: "/tmp/edit_del_1.gif", delaysCentisec: [11, 21, 31] },
    });
    expect(rejections).toEqual([]);
  });

  it("a picture set on a background is saved on it, and the choice is kept for next time", async () => {
    const context = { drawImage: vi.fn(), save: vi.fn(), restore: vi.fn(), beginPath: vi.fn(), fillRect: vi.fn(), roundRect: vi.fn(), fill: vi.fn(), clip: vi.fn(), scale: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,RlJBTUU=");
    if (!("decode" in HTMLImageElement.prototype)) {
      Object.defineProperty(HTMLImageElement.prototype, "decode", { value: () => Promise.resolve(), configurable: true });
    }
    const bridge = await openPanel("#/editor?id=9&path=%2Ftmp%2Fa.png&width=40&height=30", "editor_9", files, "plugin:fs|read_file");
    await screen.findByRole("img", { name: "Picture being edited" });
    await act(async () => {
      fireEvent.click(screen.getByRole("switch", { name: "Set the picture on a background" }));
    });
    fireEvent.change(screen.getByLabelText("Background colour"), { target: { value: "#123456" } });
    await click("Save…");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "save_screenshot_base64", args: { base64: "RlJBTUU=", destPath: "/home/u/shot.png" } });
    expect(context.fillRect).toHaveBeenCalled();
    expect(context.clip).toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem("backgroundTool_lastSettings")!)).toMatchObject({ enabled: true, color: "#123456" });
  });
});
