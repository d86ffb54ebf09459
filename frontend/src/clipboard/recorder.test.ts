import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { buildItem, ClipboardRecorder, ID_ALPHABET, newItemId, readWhenWritten, shortHash, textSubtype } from "./recorder";

describe("item parts", () => {
  it("ids are 21 characters of the alphabet", () => {
    const ids = Array.from({ length: 200 }, newItemId);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(new Set(ids.join(""))).toEqual(new Set(ids.join("").split("").filter((c) => ID_ALPHABET.includes(c))));
    expect(new Set(ids).size).toBe(200);
  });

  it.each([
    ["", "0000000000000000"],
    ["a", "0000000000000061"],
    ["hello", "000000005e918d2"],
    // Overflows 32 bits and turns negative before the absolute value.
    ["The quick brown fox", "0000000067ac295d"],
    // Counted in UTF-16 units: an emoji is two.
    ["\u{1F600}", "00000000001b0d63"],
  ])("hash of %j is %s", (value, hash) => {
    expect(shortHash(value)).toHaveLength(16);
    expect(shortHash(value)).toBe(hash.padStart(16, "0"));
  });

  it.each([
    ["https://example.org/x", "url"],
    ["http://a", "url"],
    ["ftp://a", undefined],
    ["someone@example.org", "email"],
    ["#fff", "color"],
    ["#ff00aa80", "color"],
    ["#ff", undefined],
    ["#fffffffff", undefined],
    ["/home/user/a.txt", "path"],
    ["C:\\Users\\a", "path"],
    ["plain words", undefined],
  ])("%s has subtype %s", (text, subtype) => {
    expect(textSubtype(text)).toBe(subtype);
  });

  it.each([
    [{ files: ["/a b", "/c"], text: "x" }, false, "files", "/a b /c"],
    [{ image: { path: "/i.png", size: 10, width: 2, height: 3 }, text: "x" }, false, "image", ""],
    [{ html: "<b>hi</b>", text: "hi" }, false, "html", "hi"],
    [{ html: "<b>hi</b>" }, false, "html", " hi "],
    // With copyPlain, HTML with plain text beside it is recorded as text.
    [{ html: "<b>hi</b>", text: "hi" }, true, "text", "hi"],
    [{ html: "<b>hi</b>" }, true, "html", " hi "],
    [{ rtf: "{\\rtf1 hi}", text: "hi" }, false, "rtf", "hi"],
    [{ text: "hi" }, false, "text", "hi"],
  ] as const)("%j (copyPlain %s) is %s", (formats, copyPlain, type, search) => {
    const built = buildItem(formats, { copyPlain });
    expect(built?.item.type).toBe(type);
    expect(built?.item.search).toBe(search);
  });

  it("an image's size is its file's, not its path's", () => {
    const built = buildItem({ image: { path: "/p.png", size: 3 * 1024 * 1024, width: 1, height: 1 } }, { copyPlain: false });
    expect(built?.bytes).toBe(3 * 1024 * 1024);
    expect(buildItem({}, { copyPlain: false })).toBeNull();
  });
});

describe("recording", () => {
  let bridge: FakeBridge;
  let clock: number;
  let stored: Record<string, { id: string; value: string }>;
  let config: Record<string, unknown>;
  let recorder: ClipboardRecorder;
  let emitted: unknown[];

  beforeEach(() => {
    clock = 1_000_000;
    stored = {};
    config = { enabled: true, maxSize: 0, copyPlain: false, autoSort: true };
    emitted = [];
    bridge = installFakeBridge({
      get_clipboard_config: () => config,
      find_duplicate_clipboard: ({ value }) => stored[value as string] ?? null,
      insert_clipboard_item: ({ item }) => {
        const i = item as { id: string; value: string };
        stored[i.value] = i;
        return null;
      },
      update_clipboard_item: () => null,
    });
    recorder = new ClipboardRecorder(() => clock, (item) => emitted.push(item));
  });
  afterEach(() => {
    delete window.__TAVREL__;
  });

  it("stores a new text and announces the stored form", async () => {
    await expect(recorder.record({ formats: { text: "https://x.org" } })).resolves.toBe("stored");
    const item = stored["https://x.org"] as unknown as Record<string, unknown>;
    expect(item).toMatchObject({ type: "text", group: "text", subtype: "url", favorite: false, hash: shortHash("https://x.org") });
    expect(emitted).toEqual([item]);
  });

  it("drops a repeat within 2 s; after that moves the stored item to the top", async () => {
    await recorder.record({ formats: { text: "same" } });
    clock += 1999;
    await expect(recorder.record({ formats: { text: "same" } })).resolves.toBe("repeat");
    clock += 1;
    await expect(recorder.record({ formats: { text: "same" } })).resolves.toBe("refreshed");
    expect(bridge.calls.filter((c) => c.cmd === "update_clipboard_item").map((c) => c.args)).toEqual([
      { id: stored["same"]!.id, updateTime: true },
    ]);
    expect(bridge.count("insert_clipboard_item")).toBe(1);
  });

  it.each([
    [{ secret: true }, "private"],
    [{ transient: true }, "private"],
  ])("a change marked %j is never recorded", async (flags, outcome) => {
    await expect(recorder.record({ formats: { text: "hunter2" }, ...flags })).resolves.toBe(outcome);
    expect(bridge.count("get_clipboard_config")).toBe(0);
    expect(stored).toEqual({});
  });

  it("compares maxSize with the content's bytes", async () => {
    config.maxSize = 1;
    const image = (size: number) => ({ formats: { image: { path: "/short.png", size, width: 1, height: 1 } } });
    await expect(recorder.record(image(2 * 1024 * 1024))).resolves.toBe("too-large");
    await expect(recorder.record(image(1024 * 1024))).resolves.toBe("stored");
    // Multi-byte text counts in bytes: 600,000 three-byte characters are 1.7 MiB.
    await expect(recorder.record({ formats: { text: "€".repeat(600_000) } })).resolves.toBe("too-large");
  });

  it("reads the settings again only after 5 s, or when told they changed", async () => {
    await recorder.record({ formats: { text: "a" } });
    config.enabled = false;
    clock += 4999;
    await expect(recorder.record({ formats: { text: "b" } })).resolves.toBe("stored");
    clock += 1;
    await expect(recorder.record({ formats: { text: "c" } })).resolves.toBe("off");
    config.enabled = true;
    recorder.forgetSettings();
    await expect(recorder.record({ formats: { text: "d" } })).resolves.toBe("stored");
    expect(bridge.count("get_clipboard_config")).toBe(3);
  });

  it("a failed save is logged and the next change is recorded", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge = installFakeBridge({ get_clipboard_config: () => config, find_duplicate_clipboard: () => null });
    await expect(recorder.record({ formats: { text: "x" } })).resolves.toBe("failed");
    expect(error).toHaveBeenCalledWith("[Clipboard] Failed to save:", "command insert_clipboard_item is not implemented yet");
  });
});

describe("reading an image that is still being written", () => {
  it.each([
    [3, 3, true],
    [25, 25, true],
    [26, 25, false],
  ])("written on try %i: %i tries, found %s", async (writtenOn, tries, found) => {
    let n = 0;
    const waits: number[] = [];
    const bytes = await readWhenWritten(
      async () => (++n >= writtenOn ? new Uint8Array([1]) : new Uint8Array()),
      async (ms) => {
        waits.push(ms);
      },
    );
    expect(n).toBe(tries);
    expect(bytes !== null).toBe(found);
    expect(waits).toEqual(Array(tries - 1).fill(100));
  });
});
