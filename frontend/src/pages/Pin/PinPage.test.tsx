import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type Handler } from "../../test/fakeBridge";
import { openPanel, preparePageTests } from "../../test/panelHarness";
import { editorArgs, pinParams, pinSettings } from "./PinPage";

const rejections = preparePageTests(() => import("./PinPage"));

const PNG = [0x89, 0x50, 0x4e, 0x47];
const image: Record<string, Handler> = {
  get_capture_config: () => ({ pin: { alwaysOnTop: true, showToolbarOnHover: false } }),
  "plugin:fs|read_file": () => PNG,
  read_image_as_png_base64: () => "data:image/png;base64,iVBORw0KGgo=",
  copy_screenshot_to_clipboard: () => null,
  get_download_dir: () => "/home/u/Downloads",
  show_save_dialog: () => "/home/u/Downloads/mine.png",
  save_screenshot_base64: () => null,
  restore_capture_window_level: () => null,
  create_editor_window: () => "editor_9",
  close_pin_window: () => null,
  set_pin_window_always_on_top: () => null,
  "plugin:window|start_dragging": () => null,
};

const openImage = (handlers: Record<string, Handler>) =>
  openPanel("#/pin?id=4&path=%2Ftmp%2Fshot.png&originalPath=%2Ftmp%2Fraw.png&width=300&height=200&x=10&y=20", "pin_4", handlers, "get_capture_config");

const click = (name: string) =>
  act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });

describe("the pinned picture", () => {
  it.each([
    ["#/pin?id=4&path=%2Fa.png&width=30&height=20&x=-5&y=7", "pin_4", { label: "pin_4", mode: "image", path: "/a.png", originalPath: null, width: 30, height: 20, x: -5, y: 7 }],
    ["#/pin?id=5&mode=text&width=oops", null, { label: "pin_5", mode: "text", path: "", originalPath: null, width: 0, height: 0, x: 0, y: 0 }],
    ["#/pin?id=6&originalPath=", "pin_shell", { label: "pin_shell", mode: "image", path: "", originalPath: null, width: 0, height: 0, x: 0, y: 0 }],
  ])("%s in window %s reads as its parameters", (hash, label, params) => {
    expect(pinParams(hash, label)).toEqual(params);
  });

  it("keeps both pin settings on unless switched off, and edits the original picture when it is known", () => {
    expect(pinSettings(null)).toEqual({ alwaysOnTop: true, showToolbarOnHover: true });
    expect(pinSettings({ pin: { alwaysOnTop: false } })).toEqual({ alwaysOnTop: false, showToolbarOnHover: true });
    const params = pinParams("#/pin?id=1&path=%2Fa.png&width=3&height=2", "pin_1");
    expect(editorArgs(params)).toEqual({ imagePath: "/a.png", width: 3, height: 2, x: 0, y: 0 });
    expect(editorArgs({ ...params, originalPath: "/raw.png" }).imagePath).toBe("/raw.png");
  });

  it("shows its not-available state when the back end binds nothing", async () => {
    await openImage({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("plugin:fs|read_file");
    expect(rejections).toEqual([]);
  });

  it("a text pin with always-on-top switched off is lowered at once and copies its text", async () => {
    const bridge = await openPanel("#/pin?id=2&mode=text", "pin_2", {
      get_capture_config: () => ({ pin: { alwaysOnTop: false } }),
      get_pin_text_content: ({ label }) => `text of ${String(label)}`,
      set_pin_window_always_on_top: () => null,
      set_clipboard_text: () => null,
    }, "get_capture_config");
    expect(await screen.findByText("text of pin_2")).toBeTruthy();
    expect(bridge.calls.find((c) => c.cmd === "set_pin_window_always_on_top")!.args).toEqual({ label: "pin_2", alwaysOnTop: false });
    expect(screen.getByRole("button", { name: "Keep on top" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
    await click("Copy");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "set_clipboard_text", args: { text: "text of pin_2" } });
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("copies, saves and opens the editor on the original picture", async () => {
    const bridge = await openImage(image);
    expect(((await screen.findByRole("img")) as HTMLImageElement).src).toBe("data:image/png;base64,iVBORw==");
    expect(bridge.count("set_pin_window_always_on_top")).toBe(0);

    await click("Copy");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "copy_screenshot_to_clipboard", args: { base64: "iVBORw0KGgo=" } });

    await click("Save");
    const dialog = bridge.calls.find((c) => c.cmd === "show_save_dialog")!.args;
    expect(dialog.defaultDirectory).toBe("/home/u/Downloads");
    expect(dialog.defaultName).toMatch(/^pin_\d{13}\.png$/);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "save_screenshot_base64", args: { base64: "iVBORw==", destPath: "/home/u/Downloads/mine.png" } });

    await act(async () => {
      fireEvent.mouseDown(screen.getByRole("img"), { button: 0 });
    });
    expect(bridge.calls.at(-1)!.cmd).toBe("plugin:window|start_dragging");
    await act(async () => {
      fireEvent.mouseDown(screen.getByRole("button", { name: "Edit" }), { button: 0 });
    });
    expect(bridge.count("plugin:window|start_dragging")).toBe(1);

    await click("Edit");
    expect(bridge.calls.slice(-2)).toEqual([
      { cmd: "create_editor_window", args: { imagePath: "/tmp/raw.png", width: 300, height: 200, x: 10, y: 20 } },
      { cmd: "close_pin_window", args: { label: "pin_4" } },
    ]);
    expect(rejections).toEqual([]);
  });

  it("a cancelled save writes nothing and gives the windows their level back; a refused copy says why", async () => {
    const bridge = await openImage({ ...image, show_save_dialog: () => null, copy_screenshot_to_clipboard: () => Promise.reject("Failed to open clipboard: busy") });
    await screen.findByRole("img");
    await click("Save");
    expect(bridge.count("save_screenshot_base64")).toBe(0);
    expect(bridge.calls.at(-1)!.cmd).toBe("restore_capture_window_level");
    await click("Copy");
    expect(screen.getByRole("alert").textContent).toBe("Failed to open clipboard: busy");
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });
});
