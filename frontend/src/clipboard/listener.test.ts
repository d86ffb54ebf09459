import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge, type Handler } from "../test/fakeBridge";
import { CHANGED_EVENT, startClipboardRecorder } from "./listener";
import { imageToDataUrl, imageType, toBase64 } from "./imageUrl";

const noWait = () => Promise.resolve();

describe("the recorder in the main window", () => {
  let bridge: FakeBridge;
  let clipboard: Record<string, unknown>;
  let stored: Record<string, { id: string; value: string }>;
  let outcomes: string[];
  let stop: () => void;

  const CLIP_READS: Record<string, string> = {
    text: "read_text",
    html: "read_html",
    rtf: "read_rtf",
    image: "read_image",
    files: "read_files",
  };

  function start(extra: Record<string, Handler> = {}) {
    const handlers: Record<string, Handler> = {
      get_clipboard_config: () => ({ enabled: true, maxSize: 0, copyPlain: false, autoSort: false }),
      find_duplicate_clipboard: ({ value }) => stored[value as string] ?? null,
      insert_clipboard_item: ({ item }) => {
        const i = item as { id: string; value: string };
        stored[i.value] = i;
        return null;
      },
      "plugin:event|emit": () => null,
      "plugin:clipboard-x|start_listening": () => null,
      ...extra,
    };
    for (const [kind, read] of Object.entries(CLIP_READS)) {
      handlers[`plugin:clipboard-x|has_${kind}`] ??= () => kind in clipboard;
      handlers[`plugin:clipboard-x|${read}`] ??= () => {
        if (!(kind in clipboard)) throw `the clipboard holds no ${kind}`;
        return clipboard[kind];
      };
    }
    bridge = installFakeBridge(handlers);
    stop = startClipboardRecorder({ wait: noWait, onOutcome: (o) => outcomes.push(o) });
  }

  async function change(notice: Record<string, unknown> = { changeCount: 1, transient: false, secret: false }) {
    const before = outcomes.length;
    bridge.fire(CHANGED_EVENT, notice);
    await vi.waitFor(() => expect(outcomes.length).toBe(before + 1), { timeout: 5000 });
    return outcomes[before];
  }

  const recorded = () =>
    bridge.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "clipboard:item-recorded");
  const reads = () => bridge.calls.filter((c) => /^plugin:clipboard-x\|(has|read)_/.test(c.cmd));

  beforeEach(() => {
    clipboard = {};
    stored = {};
    outcomes = [];
  });
  afterEach(() => {
    stop();
    delete window.__TAVREL__;
  });

  it("starts the plug-in's listener, reads a copy and stores it, and tells every window", async () => {
    start();
    expect(bridge.count("plugin:clipboard-x|start_listening")).toBe(1);
    clipboard = { text: "copied from the browser", html: "<b>copied</b> from the browser" };
    expect(await change()).toBe("stored");
    expect(stored["<b>copied</b> from the browser"]).toMatchObject({ type: "html", search: "copied from the browser" });
    expect(recorded()).toHaveLength(1);
    expect(recorded()[0]?.args.payload).toMatchObject({ value: "<b>copied</b> from the browser" });
  });

  it("never reads a secret or our own paste, nor anything while paused", async () => {
    start();
    clipboard = { text: "hunter2" };
    const cases: [string, Record<string, unknown>, string, string?][] = [
      ["a password manager's copy", { changeCount: 2, secret: true, transient: false }, "private"],
      ["our own paste write", { changeCount: 3, secret: false, transient: true }, "private"],
      ["a copy while the clipboard page pauses", { changeCount: 4 }, "off", "clipboard-listener-pause"],
    ];
    for (const [name, notice, outcome, before] of cases) {
      if (before) bridge.fire(before);
      expect(await change(notice), name).toBe(outcome);
    }
    expect(reads()).toEqual([]);
    expect(stored).toEqual({});

    bridge.fire("clipboard-listener-resume");
    expect(await change()).toBe("stored");
    expect(Object.keys(stored)).toEqual(["hunter2"]);
  });

  it("follows the clipboard settings' switch, reading the settings again", async () => {
    let enabled = true;
    start({ get_clipboard_config: () => ({ enabled, maxSize: 0, copyPlain: false, autoSort: false }) });
    clipboard = { text: "one" };
    expect(await change()).toBe("stored");
    enabled = false;
    bridge.fire("clipboard-config-changed", false);
    clipboard = { text: "two" };
    expect(await change()).toBe("off");
    enabled = true;
    bridge.fire("clipboard-config-updated", { enabled: true });
    expect(await change()).toBe("stored");
    expect(bridge.count("get_clipboard_config")).toBe(2);
  });

  it("keeps a copied picture as the file the plug-in saved, shown as a data URL", async () => {
    const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    let tries = 0;
    start({
      "plugin:fs|read_file": ({ path }) => {
        expect(path).toBe("/data/clipboard-images/ab.png");
        // The file appears on the third look.
        if (++tries < 3) throw "No such file or directory";
        return Array.from(png);
      },
    });
    clipboard = { image: { path: "/data/clipboard-images/ab.png", size: 7, width: 2, height: 1 } };
    expect(await change()).toBe("stored");
    expect(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|read_image")?.args).toEqual({ save: true });
    const item = Object.values(stored)[0];
    expect(item).toMatchObject({
      type: "image",
      group: "image",
      path: "/data/clipboard-images/ab.png",
      width: 2,
      height: 1,
      value: `data:image/png;base64,${toBase64(png)}`,
    });
  });

  it("with every command unbound, a change ends quietly", async () => {
    bridge = installFakeBridge({});
    stop = startClipboardRecorder({ wait: noWait, onOutcome: (o) => outcomes.push(o) });
    bridge.fire(CHANGED_EVENT, { changeCount: 1 });
    await vi.waitFor(() => expect(outcomes).toEqual(["empty"]), { timeout: 5000 });
  });

  it("stops listening when stopped, even before the subscriptions are confirmed", async () => {
    start();
    stop();
    bridge.fire(CHANGED_EVENT, { changeCount: 1 });
    await vi.waitFor(() => expect(bridge.listeners(CHANGED_EVENT)).toBe(0), { timeout: 5000 });
    expect(bridge.listeners("clipboard-listener-pause")).toBe(0);
    expect(reads()).toEqual([]);
    expect(outcomes).toEqual([]);
  });
});

describe("clipboard pictures as data URLs", () => {
  afterEach(() => {
    delete window.__TAVREL__;
  });

  it("keeps addresses and real data URLs, converts .lz4 files, types files by extension", async () => {
    installFakeBridge({
      read_image_as_png_base64: ({ path }) =>
        path === "/c/x.lz4" ? "QUJD" : path === "/c/z.lz4" ? "data:image/png;base64,WllA" : Promise.reject("unreadable"),
      "plugin:fs|read_file": () => [1, 2, 3],
    });
    const long = `data:image/png;base64,${"A".repeat(101)}`;
    const cases: [string, string | null][] = [
      ["https://img.example/x.png", "https://img.example/x.png"],
      [long, long],
      ["data:image/png;base64,AAAA", null],
      ["/c/x.lz4", "data:image/png;base64,QUJD"],
      ["/c/z.lz4", "data:image/png;base64,WllA"],
      ["/c/y.lz4", null],
      ["/c/photo.JPG", "data:image/jpeg;base64,AQID"],
      ["/c/odd.tiff", "data:image/png;base64,AQID"],
    ];
    for (const [value, expected] of cases) expect(await imageToDataUrl(value, noWait), value).toBe(expected);
    expect(["a.gif", "a.webp", "a.bmp", "a.jpeg", "noext"].map(imageType)).toEqual([
      "image/gif",
      "image/webp",
      "image/bmp",
      "image/jpeg",
      "image/png",
    ]);
  });

  it("gives up after 25 tries about 100 ms apart on a file never written", async () => {
    const bridge = installFakeBridge({ "plugin:fs|read_file": () => [] });
    const waits: number[] = [];
    const wait = (ms: number) => {
      waits.push(ms);
      return Promise.resolve();
    };
    expect(await imageToDataUrl("/c/never.png", wait)).toBeNull();
    expect(bridge.count("plugin:fs|read_file")).toBe(25);
    expect(waits).toEqual(Array(24).fill(100));
  });

  it("encodes large pictures whole, slice by slice", () => {
    const big = Uint8Array.from({ length: 20_000 }, (_, i) => i % 251);
    expect(atob(toBase64(big))).toHaveLength(20_000);
    expect(atob(toBase64(big)).charCodeAt(19_999)).toBe(19_999 % 251);
  });
});
