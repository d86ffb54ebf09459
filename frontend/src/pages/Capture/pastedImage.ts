// A picture the person pastes onto the overlay or drops on it is pinned in
// the middle of the monitor: a file is made PNG by the back end (whatever
// format the codec reads), and one larger than the monitor is pinned as a
// reduced copy that fits, the whole picture kept for the editor the pin
// opens.
import { invoke, request } from "../../bridge/bridge";
import { base64Of } from "../../capture/picture";
import { bytesOf, type Rect } from "./capture";

/**
 * A picture handed to the overlay: a file the person dropped or copied,
 * the bytes of a copied image, or the PNG (base64) of the image the
 * clipboard holds.
 */
export type HandedImage = { kind: "file"; path: string } | { kind: "bytes"; blob: Blob } | { kind: "png"; base64: string };

/** Why a handed picture cannot be pinned; the page says it in the person's language. */
export class HandedImageRefused extends Error {
  readonly reason: "not-png" | "not-image";
  constructor(reason: "not-png" | "not-image") {
    super(reason === "not-png" ? "only PNG pictures can be pasted" : "the file is not a picture");
    this.name = "HandedImageRefused";
    this.reason = reason;
  }
}

/** The local file of a "file://" address, or null for any other address. */
export function fileOfUri(uri: string): string | null {
  const text = uri.trim();
  if (!text.toLowerCase().startsWith("file://")) return null;
  try {
    const url = new URL(text);
    if (url.host !== "" && url.host !== "localhost") return null;
    const path = decodeURIComponent(url.pathname);
    return path.startsWith("/") ? path : null;
  } catch {
    return null;
  }
}

/**
 * What a paste or a drop hands over: the first local file it names (the
 * file managers' "text/uri-list"), else the first picture it carries as
 * bytes; null when it holds neither (pasted text is not the overlay's).
 */
export function handedImage(data: Pick<DataTransfer, "getData" | "files"> | null): HandedImage | null {
  if (!data) return null;
  const uris = data.getData("text/uri-list") ?? "";
  for (const line of uris.split(/\r?\n/)) {
    if (line.startsWith("#")) continue;
    const path = fileOfUri(line);
    if (path !== null) return { kind: "file", path };
  }
  const file = Array.from(data.files ?? []).find((f) => f.type.startsWith("image/"));
  return file ? { kind: "bytes", blob: file } : null;
}

/**
 * What the clipboard holds for a paste the web engine handed over empty:
 * it gives a page neither the files a file manager copied (their
 * addresses are withheld) nor an image another program copied. The
 * program's clipboard is asked instead: its first file, else its image as
 * a PNG; null when it holds neither.
 */
export async function clipboardImage(): Promise<HandedImage | null> {
  const files = await request("plugin:clipboard-x|read_files");
  if (files.kind === "ok" && Array.isArray(files.value)) {
    const path = files.value.find((p) => typeof p === "string" && p.startsWith("/"));
    if (path !== undefined) return { kind: "file", path };
  }
  const image = await request("plugin:clipboard-x|read_image");
  if (image.kind === "ok" && typeof image.value === "string" && image.value !== "") return { kind: "png", base64: image.value };
  return null;
}

/** Width and height of a PNG from its header; null when the bytes are no PNG. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 24 || signature.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  return width > 0 && height > 0 ? { width, height } : null;
}

/** The share of the monitor a handed picture may cover before it is reduced. */
export const PIN_ROOM = 0.9;

/**
 * Where a picture of `pixels` goes on the monitor (logical points, `ratio`
 * pixels to a point): centred, at its own size when that fits in
 * `PIN_ROOM` of the monitor, else reduced to fit (`reduced`, with the
 * longest edge of the reduced copy in pixels).
 */
export function pinPlace(pixels: { width: number; height: number }, viewport: { width: number; height: number }, ratio: number) {
  const points = { width: pixels.width / ratio, height: pixels.height / ratio };
  const fit = Math.min(1, (viewport.width * PIN_ROOM) / points.width, (viewport.height * PIN_ROOM) / points.height);
  const width = Math.max(1, Math.round(points.width * fit));
  const height = Math.max(1, Math.round(points.height * fit));
  const place: Rect = { x: Math.round((viewport.width - width) / 2), y: Math.round((viewport.height - height) / 2), width, height };
  return { place, reduced: fit < 1 ? Math.max(1, Math.round(Math.max(pixels.width, pixels.height) * fit)) : null };
}

/** The file the overlay starts from: the dropped one itself, or the copied PNG written to a file. */
async function sourceFile(image: HandedImage): Promise<string> {
  if (image.kind === "file") return image.path;
  if (image.kind === "png") return invoke("write_temp_image_from_base64", { base64: base64Of(image.base64) });
  // The back end names the file it writes ".png": other formats would be
  // taken for what they are not.
  if (image.blob.type !== "image/png") throw new HandedImageRefused("not-png");
  return invoke("write_temp_image_from_base64", { base64: await base64OfBlob(image.blob) });
}

function base64OfBlob(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(base64Of(String(reader.result)));
    reader.onerror = () => reject(reader.error ?? new Error("the pasted picture cannot be read"));
    reader.readAsDataURL(blob);
  });
}

/**
 * Pins a handed picture and closes the overlay. Any failure (a file the
 * back end cannot read or may not, a picture it cannot decode) rejects
 * and leaves the overlay as it was.
 */
export async function pinHandedImage(image: HandedImage, viewport: { width: number; height: number }, ratio: number): Promise<void> {
  const png = await invoke("convert_image_to_png_file", { path: await sourceFile(image) });
  const size = pngSize(bytesOf(await invoke("plugin:fs|read_file", { path: png, options: { bytes: true } })));
  if (size === null) throw new HandedImageRefused("not-image");
  const { place, reduced } = pinPlace(size, viewport, ratio);
  const imagePath = reduced === null ? png : await invoke("convert_image_to_thumbnail_file", { path: png, maxSize: reduced, format: "png" });
  await invoke("create_pin_window", { imagePath, ...place, originalPath: reduced === null ? null : png });
  await invoke("close_capture_window", { restore: false });
}
