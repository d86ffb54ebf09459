import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { clipboardWrite, pasteItem, type PastedItem } from "./clipboardPaste";

afterEach(() => {
  delete window.__TAVREL__;
});

const ok = () => null;
const bridgeFor = (extra: Parameters<typeof installFakeBridge>[0] = {}) =>
  installFakeBridge({
    "plugin:event|emit": ok,
    begin_clipboard_paste_session: ok,
    "plugin:clipboard-x|write_text": ok,
    "plugin:clipboard-x|write_html": ok,
    "plugin:clipboard-x|write_image": ok,
    "plugin:clipboard-x|write_files": ok,
    "plugin:fs|read_file": () => [137, 80, 78, 71],
    run_and_toggle_clipboard_window: ok,
    paste_then_return_to_clipboard_window: ok,
    hold_clipboard_keys: ok,
    ...extra,
  });

/** The commands in order, events by their name. */
const steps = (bridge: FakeBridge) =>
  bridge.calls.map((c) => (c.cmd === "plugin:event|emit" ? `emit ${String(c.args.event)}` : c.cmd));

describe("pasting a clipboard entry", () => {
  it("holds the keys, pauses the recorder, saves the user's clipboard, writes, pastes, resumes after the delay", async () => {
    const bridge = bridgeFor();
    let resume: () => void = () => {};
    const waited: number[] = [];
    const wait = (ms: number) => {
      waited.push(ms);
      return new Promise<void>((r) => (resume = r));
    };
    await pasteItem({ type: "text", value: "hello" }, {}, wait);
    expect(steps(bridge)).toEqual([
      "hold_clipboard_keys",
      "emit clipboard-listener-pause",
      "begin_clipboard_paste_session",
      "plugin:clipboard-x|write_text",
      "run_and_toggle_clipboard_window",
    ]);
    expect(waited).toEqual([300]);
    resume();
    await new Promise((r) => setTimeout(r, 0));
    expect(steps(bridge).at(-1)).toBe("emit clipboard-listener-resume");
  });

  it("skips the saved clipboard when not wanted and returns to the panel when asked", async () => {
    const bridge = bridgeFor();
    await pasteItem({ type: "text", value: "x" }, { preserveClipboardOnSelect: false, pasteThenReturnFocus: true }, async () => {});
    expect(steps(bridge)).not.toContain("begin_clipboard_paste_session");
    expect(steps(bridge)).toContain("paste_then_return_to_clipboard_window");
    // The panel stays and takes the keys again: none are held for it.
    expect(steps(bridge)).not.toContain("hold_clipboard_keys");
  });

  it("a failed write is reported and the recorder still resumes", async () => {
    const bridge = bridgeFor({ "plugin:clipboard-x|write_text": () => Promise.reject("clipboard busy") });
    await expect(pasteItem({ type: "text", value: "x" }, {}, async () => {})).rejects.toThrow("clipboard busy");
    await new Promise((r) => setTimeout(r, 0));
    expect(steps(bridge)).not.toContain("run_and_toggle_clipboard_window");
    expect(steps(bridge).at(-1)).toBe("emit clipboard-listener-resume");
  });

  it.each<[string, PastedItem, boolean, [string, Record<string, unknown>]]>([
    ["text", { type: "text", value: "a" }, false, ["plugin:clipboard-x|write_text", { text: "a" }]],
    ["html with its text", { type: "html", value: "<b>a</b>", search: "a" }, false, ["plugin:clipboard-x|write_html", { html: "<b>a</b>", text: "a" }]],
    ["rtf as its text", { type: "rtf", value: "{\\rtf1 a}", search: "a" }, false, ["plugin:clipboard-x|write_text", { text: "a" }]],
    ["image data URL", { type: "image", value: "data:image/png;base64,iVBORw==" }, false, ["plugin:clipboard-x|write_image", { image: "iVBORw==" }]],
    ["image file", { type: "image", value: "/tmp/a.png", path: "/tmp/a.png", search: "" }, false, ["plugin:clipboard-x|write_image", { image: "iVBORw==" }]],
    ["file list", { type: "files", value: '["/a b","/c"]', search: "/a b /c" }, false, ["plugin:clipboard-x|write_files", { files: ["/a b", "/c"] }]],
    ["plain: files joined", { type: "files", value: '["/a b","/c"]', search: "/a b /c" }, true, ["plugin:clipboard-x|write_text", { text: "/a b\n/c" }]],
    ["plain: html as its text", { type: "html", value: "<b>a</b>", search: "a" }, true, ["plugin:clipboard-x|write_text", { text: "a" }]],
    ["plain: image as its path", { type: "image", value: "/tmp/a.png", search: "" }, true, ["plugin:clipboard-x|write_text", { text: "/tmp/a.png" }]],
  ])("writes %s", async (_name, item, plain, expected) => {
    bridgeFor();
    await expect(clipboardWrite(item, plain)).resolves.toEqual(expected);
  });
});
