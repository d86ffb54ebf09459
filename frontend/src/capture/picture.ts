// What the capture overlay, the editor and pinned pictures share: the
// picture as base64, saving it where the user says, and the rectangle the
// back end expects.
import { invoke, NotAvailableError, type Answer } from "../bridge/bridge";
import { imageToDataUrl, imageType, toBase64 } from "../clipboard/imageUrl";

/** The base64 of a picture, whether it came as a data URL or bare. */
export function base64Of(picture: string): string {
  const comma = picture.indexOf(",");
  return picture.startsWith("data:") && comma >= 0 ? picture.slice(comma + 1) : picture;
}

/** The PNG of a picture file, as base64. */
export async function pngOfFile(path: string): Promise<string> {
  return base64Of(await invoke("read_image_as_png_base64", { path }));
}

/**
 * Asks where to save a picture and writes it there. A cancelled dialog
 * gives the capture windows back their level (the dialog lowered them) and
 * writes nothing. Answers the path written, or null when cancelled.
 */
export async function saveWithDialog(base64: string, defaultName: string): Promise<string | null> {
  const folder = await invoke("get_download_dir");
  const args: { defaultName: string; defaultDirectory?: string | null } = { defaultName };
  if (typeof folder === "string" && folder !== "") args.defaultDirectory = folder;
  const path = await invoke("show_save_dialog", args);
  if (typeof path !== "string" || path === "") {
    await invoke("restore_capture_window_level");
    return null;
  }
  await invoke("save_screenshot_base64", { base64, destPath: path });
  return path;
}

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The rectangle between two points of a drag, in whole pixels, whichever way it went. */
export function regionBetween(a: { x: number; y: number }, b: { x: number; y: number }): Region {
  const left = Math.min(a.x, b.x);
  const top = Math.min(a.y, b.y);
  return {
    x: Math.round(left),
    y: Math.round(top),
    width: Math.round(Math.max(a.x, b.x) - left),
    height: Math.round(Math.max(a.y, b.y) - top),
  };
}

/** A number of the address, or the fallback when it is missing or not a number. */
export function numberParam(query: URLSearchParams, name: string, fallback: number): number {
  const text = query.get(name);
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) ? value : fallback;
}

/**
 * A picture file as an address the page can show. A back end that
 * cannot read files says so; a file still being written is waited for.
 */
export async function loadPicture(path: string): Promise<Answer<string | null>> {
  if (!path.toLowerCase().endsWith(".lz4")) {
    try {
      const bytes = await invoke("plugin:fs|read_file", { path });
      if (Array.isArray(bytes) && bytes.length > 0) {
        return { kind: "ok", value: `data:${imageType(path)};base64,${toBase64(Uint8Array.from(bytes))}` };
      }
    } catch (e) {
      if (e instanceof NotAvailableError) return { kind: "not-available", command: e.command };
    }
  }
  return { kind: "ok", value: await imageToDataUrl(path) };
}
