import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { handedImage, HandedImageRefused, pinHandedImage, pinPlace, pngSize } from "./pastedImage";

afterEach(() => {
  delete window.__TAVREL__;
});

/** The first bytes of a PNG of `width` × `height`: its signature and header chunk. */
function pngStart(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
}

/** What a paste or a drop carries, as the web view hands it over. */
function transfer(types: Record<string, string>, files: File[] = []) {
  return { getData: (type: string) => types[type] ?? "", files: files as unknown as FileList };
}

const png = (bytes = [1, 2, 3]) => new File([Uint8Array.from(bytes)], "image.png", { type: "image/png" });

describe("a picture handed to the overlay", () => {
  it.each([
    ["a file manager's file, its name escaped", transfer({ "text/uri-list": "# copied\r\nfile:///home/me/My%20Shots/a.jpg\r\n" }), { kind: "file", path: "/home/me/My Shots/a.jpg" }],
    ["a file on another host is no local file", transfer({ "text/uri-list": "file://server/share/a.png" }), null],
    ["a web page's picture: its bytes", transfer({ "text/uri-list": "https://example.com/a.png" }, [png()]), "bytes"],
    ["text alone is not the overlay's", transfer({ "text/plain": "hello" }), null],
    ["a file that is no picture", transfer({}, [new File(["x"], "notes.txt", { type: "text/plain" })]), null],
  ] as const)("%s", (_, data, expected) => {
    const image = handedImage(data);
    if (expected === "bytes") expect(image?.kind).toBe("bytes");
    else expect(image).toEqual(expected);
  });

  it("reads a PNG's size from its header, and nothing from other bytes", () => {
    expect(pngSize(pngStart(4000, 1000))).toEqual({ width: 4000, height: 1000 });
    expect(pngSize(Uint8Array.from([0xff, 0xd8, 0xff, ...new Array(30).fill(0)]))).toBeNull();
    expect(pngSize(pngStart(4000, 1000).subarray(0, 20))).toBeNull();
  });

  it.each([
    ["a small picture at its own size, centred", { width: 200, height: 100 }, 2, { x: 450, y: 375, width: 100, height: 50 }, null],
    ["a wide picture reduced to nine tenths of the monitor", { width: 4000, height: 1000 }, 1, { x: 50, y: 288, width: 900, height: 225 }, 900],
    ["a tall picture reduced by its height", { width: 1000, height: 3600 }, 1, { x: 400, y: 40, width: 200, height: 720 }, 720],
  ] as const)("is placed: %s", (_, pixels, ratio, place, reduced) => {
    expect(pinPlace(pixels, { width: 1000, height: 800 }, ratio)).toEqual({ place, reduced });
  });
});

describe("pinning a handed picture", () => {
  const viewport = { width: 1000, height: 800 };
  const backEnd = (size: Uint8Array, more: Record<string, Handler> = {}) =>
    installFakeBridge({
      write_temp_image_from_base64: () => "/c/watermark_temp_1.png",
      convert_image_to_png_file: () => "/t/img_1.png",
      "plugin:fs|read_file": () => size,
      convert_image_to_thumbnail_file: () => "/t/thumb_1.png",
      create_pin_window: () => "pin_1",
      close_capture_window: () => null,
      ...more,
    });

  it("a dropped file that fits is made PNG and pinned as it is, and the overlay closes", async () => {
    const bridge = backEnd(pngStart(300, 200));
    await pinHandedImage({ kind: "file", path: "/home/me/a.jpg" }, viewport, 1);
    expect(bridge.calls).toEqual([
      { cmd: "convert_image_to_png_file", args: { path: "/home/me/a.jpg" } },
      { cmd: "plugin:fs|read_file", args: { path: "/t/img_1.png", options: { bytes: true } } },
      { cmd: "create_pin_window", args: { imagePath: "/t/img_1.png", x: 350, y: 300, width: 300, height: 200, originalPath: null } },
      { cmd: "close_capture_window", args: { restore: false } },
    ]);
  });

  it("a pasted picture larger than the monitor is pinned reduced, the whole one kept for the editor", async () => {
    const bridge = backEnd(pngStart(4000, 1000));
    await pinHandedImage({ kind: "bytes", blob: png([0x89, 0x50]) }, viewport, 1);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      "write_temp_image_from_base64",
      "convert_image_to_png_file",
      "plugin:fs|read_file",
      "convert_image_to_thumbnail_file",
      "create_pin_window",
      "close_capture_window",
    ]);
    expect(bridge.calls[0]!.args).toEqual({ base64: "iVA=" });
    expect(bridge.calls[1]!.args).toEqual({ path: "/c/watermark_temp_1.png" });
    expect(bridge.calls[3]!.args).toEqual({ path: "/t/img_1.png", maxSize: 900, format: "png" });
    expect(bridge.calls[4]!.args).toEqual({ imagePath: "/t/thumb_1.png", x: 50, y: 288, width: 900, height: 225, originalPath: "/t/img_1.png" });
  });

  it("what cannot be pinned is refused before anything is pinned, and the overlay stays", async () => {
    // A pasted JPEG would be written under a PNG's name.
    const jpeg = backEnd(pngStart(10, 10));
    const refused = pinHandedImage({ kind: "bytes", blob: new File([Uint8Array.from([0xff, 0xd8])], "a.jpg", { type: "image/jpeg" }) }, viewport, 1);
    await expect(refused).rejects.toBeInstanceOf(HandedImageRefused);
    expect(jpeg.calls).toEqual([]);

    // The back end reads only the user's own folders.
    const outside = backEnd(pngStart(10, 10), {
      convert_image_to_png_file: () => Promise.reject("Failed to open image: /etc/shadow lies outside the home, captures and temporary folders"),
    });
    await expect(pinHandedImage({ kind: "file", path: "/etc/shadow" }, viewport, 1)).rejects.toThrow("outside the home");
    expect(outside.calls.map((c) => c.cmd)).toEqual(["convert_image_to_png_file"]);

    const garbage = backEnd(Uint8Array.from([1, 2, 3]));
    await expect(pinHandedImage({ kind: "file", path: "/home/me/a.png" }, viewport, 1)).rejects.toMatchObject({ reason: "not-image" });
    expect(garbage.count("create_pin_window") + garbage.count("close_capture_window")).toBe(0);
  });
});
