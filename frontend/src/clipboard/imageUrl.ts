// Clipboard images as the pages show and keep them: a data URL made from
// the file the clipboard plug-in saved, or the address as it is.
import { invoke } from "../bridge/bridge";
import { readWhenWritten } from "./recorder";

const TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
};

/** The content type of a picture file by its extension; PNG for any other. */
export function imageType(path: string): string {
  const dot = path.lastIndexOf(".");
  const extension = dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
  return TYPES[extension] ?? "image/png";
}

/** Base64 of bytes, encoded in slices of 8,192 bytes (a large picture would overflow one call). */
export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 8192) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 8192));
  }
  return btoa(binary);
}

async function readFile(path: string): Promise<Uint8Array | null> {
  const bytes = await invoke("plugin:fs|read_file", { path });
  return Array.isArray(bytes) ? Uint8Array.from(bytes) : null;
}

/**
 * The picture of `value` as something an <img> shows: an address is kept,
 * a data URL too when it holds a picture, a compressed ".lz4" file is
 * converted by the back end, any other path is read from disk (waiting for
 * a file still being written). Null when nothing came of it.
 */
export async function imageToDataUrl(
  value: string,
  wait?: (ms: number) => Promise<void>,
): Promise<string | null> {
  if (value.startsWith("http")) return value;
  if (value.startsWith("data:")) {
    const comma = value.indexOf(",");
    return comma >= 0 && value.length - comma - 1 > 100 ? value : null;
  }
  if (value.toLowerCase().endsWith(".lz4")) {
    try {
      // The command answers a PNG data URL; bare base64 is taken as PNG too.
      const png = await invoke("read_image_as_png_base64", { path: value });
      return png.startsWith("data:") ? png : `data:image/png;base64,${png}`;
    } catch {
      return null;
    }
  }
  const bytes = await readWhenWritten(() => readFile(value), wait);
  return bytes ? `data:${imageType(value)};base64,${toBase64(bytes)}` : null;
}
