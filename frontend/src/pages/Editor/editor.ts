// The editor's rules apart from its page: what its address says, when a
// capture still being made is ready, the recent-file lists and the export
// choices.
import { numberParam } from "../../capture/picture";
import { parseHash } from "../../routes/routes";
import { readLocal, readOptional, writeLocal } from "../../storage/local";

export const RECENT_LIMIT = 30;
export const WAIT_POLL_MS = 500;
export const SCALES = [50, 100, 200] as const;
export const IMAGE_FORMATS = ["png", "jpeg", "webp"] as const;
export const GIF_FORMATS = ["gif", "apng", "webp", "mp4"] as const;

export type ImageFormat = (typeof IMAGE_FORMATS)[number];
export type GifFormat = (typeof GIF_FORMATS)[number];

export interface EditorParams {
  label: string;
  kind: "image" | "gif";
  path: string;
  width: number;
  height: number;
  x: number;
  y: number;
  /** The origin of the monitor the capture came from. */
  monX: number;
  monY: number;
  pending: boolean;
  crop: boolean;
}

/** What the address says; a GIF is known by its mode or its file name. */
export function editorParams(hash: string, shellLabel: string | null): EditorParams {
  const query = parseHash(hash).query;
  const path = query.get("path") ?? "";
  const gif = query.get("mode") === "gif" || path.toLowerCase().endsWith(".gif");
  return {
    label: shellLabel ?? `editor_${query.get("id") ?? ""}`,
    kind: gif ? "gif" : "image",
    path,
    width: numberParam(query, "width", 0),
    height: numberParam(query, "height", 0),
    x: numberParam(query, "x", 0),
    y: numberParam(query, "y", 0),
    monX: numberParam(query, "monX", 0),
    monY: numberParam(query, "monY", 0),
    pending: query.get("pending") === "1",
    crop: query.get("crop") === "1",
  };
}

export type Waiting = { state: "ready" } | { state: "failed" } | { state: "waiting"; done: number; total: number };

/**
 * Where a capture still being made stands, from the back end's status: a
 * recording's encode record, or the stitching word of a scrolling capture.
 * An unknown path (null) is still waiting: the back end may not have
 * registered it yet.
 */
export function waitingOutcome(kind: EditorParams["kind"], status: unknown): Waiting {
  if (kind === "image") {
    if (status === "ready") return { state: "ready" };
    if (status === "failed") return { state: "failed" };
    return { state: "waiting", done: 0, total: 0 };
  }
  const record = status !== null && typeof status === "object" ? (status as Record<string, unknown>) : {};
  if (record.status === "ready") return { state: "ready" };
  if (record.status === "failed" || record.status === "cancelled") return { state: "failed" };
  const number = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { state: "waiting", done: number(record.currentFrame), total: number(record.totalFrames) };
}

/** The path an event of a finished capture names: a bare text or an object's `path`. */
export function eventPath(payload: unknown): string | null {
  if (typeof payload === "string") return payload;
  if (payload !== null && typeof payload === "object" && typeof (payload as { path?: unknown }).path === "string") {
    return (payload as { path: string }).path;
  }
  return null;
}

/** The list with `path` first, without a second copy, at most 30 long. */
export function withRecent(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

const historyKey = (kind: EditorParams["kind"]) => (kind === "gif" ? "capture_gif_history" : "capture_image_history");

export function recentFiles(kind: EditorParams["kind"]): string[] {
  return readLocal(historyKey(kind)).filter((p): p is string => typeof p === "string");
}

export function rememberFile(kind: EditorParams["kind"], path: string): void {
  if (path !== "") writeLocal(historyKey(kind), withRecent(recentFiles(kind), path));
}

export const MIME: Readonly<Record<ImageFormat, string>> = { png: "image/png", jpeg: "image/jpeg", webp: "image/webp" };

/** The file name offered when saving: the time of the save, and the format's extension. */
export function exportName(now: Date, format: ImageFormat | GifFormat): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}_${pad(now.getHours())}-${pad(now.getMinutes())}-${pad(now.getSeconds())}`;
  return `screenshot_${stamp}.${format === "jpeg" ? "jpg" : format}`;
}

export interface GifExportPrefs {
  format: GifFormat;
  scalePercent: number;
  outputFps: number | null;
}

export const GIF_EXPORT_DEFAULTS: GifExportPrefs = { format: "gif", scalePercent: 100, outputFps: null };

/** The stored export choices, each kept only when it is one the editor offers. */
export function gifExportPrefs(): GifExportPrefs {
  const stored = readOptional<Partial<GifExportPrefs>>("tavrel-gif-export-prefs");
  const prefs = { ...GIF_EXPORT_DEFAULTS };
  if (stored === null || typeof stored !== "object") return prefs;
  if (GIF_FORMATS.includes(stored.format as GifFormat)) prefs.format = stored.format as GifFormat;
  if (SCALES.includes(stored.scalePercent as (typeof SCALES)[number])) prefs.scalePercent = stored.scalePercent!;
  if (typeof stored.outputFps === "number" && stored.outputFps >= 1 && stored.outputFps <= 60) prefs.outputFps = Math.round(stored.outputFps);
  return prefs;
}

/** The arguments of a GIF export: the whole recording, at the chosen size and rate. */
export function gifExportArgs(inputPath: string, outputPath: string, prefs: GifExportPrefs): { req: Record<string, unknown> } {
  const req = {
    inputPath,
    format: prefs.format,
    scalePercent: prefs.scalePercent,
    outputFps: prefs.outputFps,
    quality: null,
    startTimeSec: null,
    endTimeSec: null,
    outputPath,
  };
  return { req };
}

/** The part of a GIF to keep, in seconds, or the translation key of what is wrong with it. */
export function trimRange(startText: string, endText: string, duration: number): { start: number; end: number } | { invalid: string } {
  const start = Number(startText);
  const end = Number(endText);
  if (startText.trim() === "" || endText.trim() === "" || !Number.isFinite(start) || !Number.isFinite(end)) return { invalid: "editor.trimNotANumber" };
  if (start < 0 || end > duration + 0.001) return { invalid: "editor.trimOutside" };
  if (end - start < 0.01) return { invalid: "editor.trimEmpty" };
  return { start, end };
}
