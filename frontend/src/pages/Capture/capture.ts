// The capture overlay's rules apart from its page: which monitor image to
// show and how its pixels arrive, where the hint bar may stand, what each
// action sends, and the course of a GIF recording.
import { invoke, request } from "../../bridge/bridge";
import { lz4Decoder } from "../../capture/lz4Decoder";
import { unpackLz4Image } from "../../capture/lz4Image";
import { regionBetween, saveWithDialog, type Region } from "../../capture/picture";

export type CaptureMode = "region" | "window" | "fullscreen" | "scroll" | "gif";
export type Interaction = "selecting" | "adjusting" | "recording" | "scrolling";

export const CAPTURE_MODES: readonly CaptureMode[] = ["region", "window", "fullscreen", "scroll", "gif"];

/** What "capture-background-ready" says of the monitor image. */
export interface BackgroundEvent {
  path?: string;
  format?: string;
  temp?: boolean;
  token?: number;
  width?: number;
  height?: number;
  logicalWidth?: number;
  logicalHeight?: number;
  scale?: number;
  followGeneration?: number;
  httpPort?: number;
}

/** The image the overlay shows now. */
export interface ShownBackground {
  path: string;
  format: string;
  token: number | null;
}

export const formatOf = (e: BackgroundEvent) => e.format ?? "lz4";

/**
 * Whether a monitor image is shown: not when it belongs to an older follow
 * generation, not when it repeats the image shown, and not when it is the
 * compressed copy of a capture whose raw pixels are already up.
 */
export function showsBackground(shown: ShownBackground | null, generation: number, e: BackgroundEvent): boolean {
  if (typeof e.followGeneration === "number" && e.followGeneration < generation) return false;
  const format = formatOf(e);
  if (shown) {
    if (format === "memory" && shown.format === "memory" && shown.token === (e.token ?? null) && shown.path === (e.path ?? "")) return false;
    if (format !== "memory" && shown.format === format && shown.path === (e.path ?? "")) return false;
    if (format === "lz4" && e.temp !== true && (shown.format === "raw" || shown.format === "memory")) return false;
  }
  return true;
}

export interface Pixels {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** Bare RGBA of a known size; a short buffer is refused so that the next way is tried. */
export function rgbaOf(bytes: Uint8Array, width: number, height: number): Pixels {
  if (width <= 0 || height <= 0 || bytes.length < width * height * 4) throw new Error("RGBA too small");
  return { width, height, rgba: bytes.subarray(0, width * height * 4) };
}

/**
 * A background file: the width and height as unsigned 32-bit little-endian
 * numbers, then the pixels, bare (".raw") or as the RGBA length and one LZ4
 * block (".lz4", see `unpackLz4Image`).
 */
export function decodeBackgroundFile(bytes: Uint8Array, format: string): Pixels {
  if (format === "lz4") {
    const image = unpackLz4Image(bytes);
    return rgbaOf(image.rgba, image.width, image.height);
  }
  if (format !== "raw") throw new Error(`unsupported background file format: ${format}`);
  if (bytes.length < 8) throw new Error("background file too short");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return rgbaOf(bytes.subarray(8), view.getUint32(0, true), view.getUint32(4, true));
}

/** The bytes of a command's raw answer, whatever form the bridge gives them in. */
export function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("no pixel data in the answer");
}

export interface PixelSources {
  /** The body of a GET of `url`, which must be `expected` bytes long. */
  http: (url: string, expected: number) => Promise<Uint8Array>;
  /** Expands a ".lz4" file's bytes. */
  lz4: (bytes: Uint8Array) => Promise<Pixels>;
  wait: (ms: number) => Promise<void>;
}

/** What the engine hands a page of a response: its length and its body, piece by piece. */
export type BodyOf = Pick<Response, "body" | "headers" | "arrayBuffer">;

/**
 * A response's body of `expected` bytes, read piece by piece into one
 * array of that size. The engine's whole-body read gathers the pieces and
 * copies them again: for a 5K monitor's pixels it took about twice as
 * long. A length announced or read other than expected is refused: the
 * loopback server is another program, and the pixels must fill the image.
 */
export async function readBody(response: BodyOf, expected: number): Promise<Uint8Array> {
  const announced = response.headers.get("content-length");
  if (announced !== null && Number(announced) !== expected) throw new Error(`the answer is ${announced} bytes, not ${expected}`);
  if (!response.body) {
    const whole = new Uint8Array(await response.arrayBuffer());
    if (whole.length !== expected) throw new Error(`the answer is ${whole.length} bytes, not ${expected}`);
    return whole;
  }
  const out = new Uint8Array(expected);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > expected) {
      void reader.cancel();
      throw new Error(`the answer is longer than ${expected} bytes`);
    }
    out.set(value, at);
    at += value.length;
  }
  if (at !== expected) throw new Error(`the answer ended after ${at} of ${expected} bytes`);
  return out;
}

const defaultSources: PixelSources = {
  http: async (url, expected) => {
    const response = await fetch(url, { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return readBody(response, expected);
  },
  lz4: (bytes) => lz4Decoder.decode(bytes),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** A background file as the bytes themselves: as byte values it is some four times its size as text. */
const readFile = async (path: string) => bytesOf(await invoke("plugin:fs|read_file", { path, options: { bytes: true } }));

/**
 * The raw file a capture announces is written only when nothing took its
 * pixels within 1.5 s, and nothing is announced once it is: its reading is
 * tried again this long, every `RAW_FILE_POLL_MS`.
 */
export const RAW_FILE_WAIT_MS = 3000;
export const RAW_FILE_POLL_MS = 100;

async function readWhenWritten(path: string, sources: PixelSources): Promise<Uint8Array> {
  for (let waited = 0; ; waited += RAW_FILE_POLL_MS) {
    try {
      return await readFile(path);
    } catch (error) {
      if (waited >= RAW_FILE_WAIT_MS) throw error;
    }
    await sources.wait(RAW_FILE_POLL_MS);
  }
}

/**
 * The monitor image's pixels by the first way that works: the loopback
 * server of the capture, the command that hands the stored pixels over,
 * and last the file. Each failure is logged and the next way tried.
 */
export type BackgroundWay = "http" | "command" | "file";

export async function fetchBackground(e: BackgroundEvent, given: Partial<PixelSources> = {}): Promise<Pixels & { way: BackgroundWay }> {
  const sources: PixelSources = { ...defaultSources, ...given };
  const format = formatOf(e);
  const attempts: [BackgroundWay, () => Promise<Pixels>][] = [];
  const { token, width = 0, height = 0 } = e;
  if ((format === "memory" || format === "raw") && typeof token === "number" && width > 0 && height > 0) {
    if ((e.httpPort ?? 0) > 0) {
      const url = `http://127.0.0.1:${e.httpPort}/capture-background/${token}`;
      attempts.push(["http", async () => rgbaOf(await sources.http(url, width * height * 4), width, height)]);
    }
    attempts.push(["command", async () => rgbaOf(bytesOf(await invoke("take_capture_background_rgba", { token })), width, height)]);
  }
  if (format !== "memory" && e.path) {
    const path = e.path;
    attempts.push([
      "file",
      async () => {
        const bytes = format === "raw" && e.temp === true ? await readWhenWritten(path, sources) : await readFile(path);
        if (format !== "lz4") return decodeBackgroundFile(bytes, format);
        const image = await sources.lz4(bytes);
        return rgbaOf(image.rgba, image.width, image.height);
      },
    ]);
  }
  if (attempts.length === 0) throw new Error(`[Capture] Unsupported background format: ${format}`);
  let last: unknown = null;
  for (const [way, attempt] of attempts) {
    try {
      return { ...(await attempt()), way };
    } catch (error) {
      last = error;
      console.warn(`[Capture] background by ${way} failed, trying the next way:`, (error as Error).message ?? error);
    }
  }
  throw last instanceof Error ? last : new Error(String(last));
}

/**
 * The notice that a monitor image held in memory is shown, for a back end
 * that can hand the next one over in a buffer shared with the web view. A
 * back end without such a buffer refuses it: it is then not told again
 * while the overlay lives, since every refusal would say the same.
 */
export function backgroundSharedNotice(): (e: BackgroundEvent) => void {
  let refused = false;
  return (e) => {
    const format = formatOf(e);
    if (refused || (format !== "memory" && format !== "raw") || typeof e.token !== "number") return;
    void request("post_capture_background_shared").then((answer) => {
      if (answer.kind === "ok") return;
      refused = true;
      console.debug("[Capture] the monitor image is not shared:", answer.kind === "error" ? answer.message : `${answer.command} is not available`);
    });
  };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** The band of the hint bar: 44 high, ending 80 above the bottom, at most 640 wide and centred. */
export function hintBand(viewportWidth: number, viewportHeight: number): Rect {
  const width = Math.min(viewportWidth * 0.8, 640);
  return { x: (viewportWidth - width) / 2, y: viewportHeight - 80 - 44, width, height: 44 };
}

/** The hint bar helps while the user picks a region, and steps aside for what they made. */
export function hintShown(mode: CaptureMode, state: Interaction, covered: readonly (Rect | null)[], viewport: { width: number; height: number }): boolean {
  if (state !== "selecting" || !["region", "gif", "scroll"].includes(mode)) return false;
  const band = hintBand(viewport.width, viewport.height);
  return !covered.some((r) => r !== null && overlaps(r, band));
}

/** The monitor follows the pointer only while nothing is being made of the current one. */
export const followSuspended = (state: Interaction) => state !== "selecting";

type Sleep = (ms: number) => Promise<void>;
const sleep: Sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export type EditorSource = { kind: "region"; region: Region } | { kind: "window"; windowId: number; region: Region } | { kind: "fullscreen" };

/**
 * Runs `take` with the overlay stepped aside. When it fails (a selection
 * outside the captured image, a screen that cannot be read) the overlay
 * comes back with its selection, so the person reads why and tries again,
 * rather than being left with nothing on the screen.
 */
async function withOverlayAside<T>(take: () => Promise<T>): Promise<T> {
  await invoke("hide_capture_window");
  try {
    return await take();
  } catch (error) {
    console.error("[Capture] the capture failed, the overlay is shown again:", (error as Error).message ?? error);
    await invoke("show_capture_window").catch(() => undefined);
    throw error;
  }
}

/**
 * The selection opened in the editor: the overlay steps aside so that it is
 * not in the picture, the screen is taken, and the overlay closes without
 * giving focus back (the editor takes it).
 */
export async function openInEditor(source: EditorSource, wait: Sleep = sleep): Promise<void> {
  const result = await withOverlayAside(async () => {
    await wait(100);
    return source.kind === "region"
      ? await invoke("capture_and_crop", { region: source.region })
      : source.kind === "window"
        ? await invoke("capture_window", { windowId: source.windowId })
        : await invoke("capture_fullscreen");
  });
  const at = source.kind === "fullscreen" ? { x: 0, y: 0 } : { x: source.region.x, y: source.region.y };
  await invoke("create_editor_window", { imagePath: result.path, width: result.width, height: result.height, ...at, sessionCrop: true });
  await invoke("close_capture_window", { restore: false });
}

/** Copying a selection without drawings: the back end takes it from the screen itself. */
export async function quickCopy(region: Region): Promise<void> {
  await withOverlayAside(() => invoke("quick_capture_copy", { region }));
}

/** Pins the rendered selection where it was on the screen. */
export async function pinSelection(base64: string, region: Region): Promise<void> {
  const imagePath = await invoke("save_temp_screenshot_base64", { base64 });
  await Promise.all([
    invoke("create_pin_window", { imagePath, width: region.width, height: region.height, x: region.x, y: region.y, originalPath: null }),
    invoke("close_capture_window", { restore: false }),
  ]);
}

/**
 * A file name from the settings' template: "${…}" holds a date pattern of
 * yyyy, MM, dd, HH, mm and ss. Separators of folders are not kept, so the
 * name stays inside the chosen folder.
 */
export function expandTemplate(template: string, now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  const parts: Record<string, string> = {
    yyyy: String(now.getFullYear()),
    MM: pad(now.getMonth() + 1),
    dd: pad(now.getDate()),
    HH: pad(now.getHours()),
    mm: pad(now.getMinutes()),
    ss: pad(now.getSeconds()),
  };
  const name = template.replace(/\$\{([^}]*)\}/g, (_, pattern: string) => pattern.replace(/yyyy|MM|dd|HH|mm|ss/g, (token) => parts[token]!));
  const safe = name.replace(/[/\\]/g, "_").replace(/^\.+/, "").trim();
  return `${safe === "" ? "screenshot" : safe}.png`;
}

export interface SaveSettings {
  enabled: boolean;
  dir: string;
  filenameTemplate: string;
}

export const DEFAULT_TEMPLATE = "screenshot_${yyyy-MM-dd_HH-mm-ss}";

/** A save folder of the capture settings: enabled, with its folder and name template. */
export function saveSettings(record: unknown, which: "quickSave" | "autoSave"): SaveSettings {
  const save = record !== null && typeof record === "object" ? (record as { save?: Record<string, unknown> }).save : undefined;
  const entry = save?.[which] as Record<string, unknown> | undefined;
  return {
    enabled: entry?.enabled === true,
    dir: typeof entry?.dir === "string" ? entry.dir : "",
    filenameTemplate: typeof entry?.filenameTemplate === "string" && entry.filenameTemplate !== "" ? entry.filenameTemplate : DEFAULT_TEMPLATE,
  };
}

const inFolder = (dir: string, name: string) => `${dir.replace(/[/\\]+$/, "")}/${name}`;

/**
 * Saves a capture: straight into the quick-save folder when that is on and
 * has a folder, else where the user says; with automatic saving also into
 * its folder. Answers the paths written (none when the dialog was cancelled).
 */
export async function saveCapture(base64: string, captureConfig: unknown, now: Date = new Date()): Promise<string[]> {
  const quick = saveSettings(captureConfig, "quickSave");
  const auto = saveSettings(captureConfig, "autoSave");
  const written: string[] = [];
  if (quick.enabled && quick.dir.trim() !== "") {
    const destPath = inFolder(quick.dir, expandTemplate(quick.filenameTemplate, now));
    await invoke("save_screenshot_base64", { base64, destPath });
    written.push(destPath);
  } else {
    const chosen = await saveWithDialog(base64, expandTemplate(quick.filenameTemplate, now));
    if (chosen === null) return written;
    written.push(chosen);
  }
  if (auto.enabled && auto.dir.trim() !== "") {
    const destPath = inFolder(auto.dir, expandTemplate(auto.filenameTemplate, now));
    if (!written.includes(destPath)) {
      await invoke("save_screenshot_base64", { base64, destPath });
      written.push(destPath);
    }
  }
  return written;
}

/** A window shape as the shell takes it: where the overlay is drawn, and where it takes the pointer. */
export interface OverlayShape {
  shown: Rect[] | null;
  input: Rect[] | null;
}

/** The whole overlay, as it is outside a scrolling capture. */
export const WHOLE_OVERLAY: OverlayShape = { shown: null, input: null };

/** A box on whole pixels that holds all of `box`. */
function outward(box: Rect): Rect {
  const x = Math.floor(box.x);
  const y = Math.floor(box.y);
  return { x, y, width: Math.ceil(box.x + box.width) - x, height: Math.ceil(box.y + box.height) - y };
}

/** How far the selection's outline reaches out of it. */
export const SELECTION_OUTLINE = 2;

/**
 * The overlay's shape while it scrolls: only the selection's outline and
 * its own controls (`drawn`) are drawn, so the person watches the page (and
 * the rest of the screen) move live beneath it, no compositor needed; it
 * takes the pointer only on the controls that take it (`clickable`), so the
 * wheel anywhere else reaches the page beneath.
 */
export function scrollShape(region: Rect, drawn: readonly Rect[], clickable: readonly Rect[]): OverlayShape {
  const hole = outward(region);
  const line = SELECTION_OUTLINE;
  const outline: Rect[] = [
    { x: hole.x - line, y: hole.y - line, width: hole.width + 2 * line, height: line },
    { x: hole.x - line, y: hole.y + hole.height, width: hole.width + 2 * line, height: line },
    { x: hole.x - line, y: hole.y, width: line, height: hole.height },
    { x: hole.x + hole.width, y: hole.y, width: line, height: hole.height },
  ];
  const some = (boxes: readonly Rect[]) => boxes.map(outward).filter((b) => b.width > 0 && b.height > 0);
  return { shown: [...outline, ...some(drawn)], input: some(clickable) };
}

/** The options of one recording, from the region and the recording defaults of the settings. */
export function recordingOptions(region: Region, gif: Record<string, unknown> | undefined): Record<string, unknown> {
  const number = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  const options: Record<string, unknown> = {
    region: { x: Math.round(region.x), y: Math.round(region.y), width: Math.round(region.width), height: Math.round(region.height) },
    resolution: typeof gif?.resolution === "string" && gif.resolution !== "" ? gif.resolution : "balanced",
    fps: number(gif?.fps, 10),
    quality: number(gif?.quality, 10),
    show_cursor: gif?.showCursor === true,
    highlight_clicks: gif?.highlightClicks === true,
  };
  const maxFrames = number(gif?.maxFrames, 0);
  if (maxFrames > 0) options.max_frames = maxFrames;
  return options;
}

export interface RecordingStatus {
  is_recording?: boolean;
  is_paused?: boolean;
  frame_count?: number;
  duration?: number;
  max_frames?: number | null;
}

export const RECORDING_POLL_MS = 200;

/**
 * Follows a running recording: its status every 200 ms, and a stop of its
 * own when the frame limit is reached. Ends when `live` says so or the
 * recording stops; answers whether it stopped at the limit.
 */
export async function followRecording(
  maxFrames: number,
  onStatus: (status: RecordingStatus) => void,
  live: () => boolean,
  wait: Sleep = sleep,
): Promise<boolean> {
  while (live()) {
    await wait(RECORDING_POLL_MS);
    if (!live()) return false;
    let status: RecordingStatus;
    try {
      status = await invoke("get_gif_recording_status");
    } catch {
      return false;
    }
    onStatus(status);
    if (maxFrames > 0 && (status.frame_count ?? 0) >= maxFrames) return true;
    if (status.is_recording === false) return false;
  }
  return false;
}

/** Stops the recording; the editor it opened takes the focus and the overlay closes. */
export async function stopRecording(): Promise<void> {
  const result = await invoke("stop_gif_recording");
  await finishRecording(result?.editor_label);
}

/** After a stop, by the overlay or the hot key: focus the editor when one opened, then close. */
export async function finishRecording(editorLabel: unknown): Promise<void> {
  if (typeof editorLabel === "string" && editorLabel !== "") await invoke("focus_editor_window", { label: editorLabel });
  await invoke("close_capture_window", { restore: false });
}

/** A window of the overlay's monitor, as the back end lists it. */
export interface WindowInfo extends Rect {
  id: number;
  title?: string;
  z?: number;
  focus_window_id?: number;
  children?: WindowInfo[];
}

/** Room kept for the selection's tools: a row of buttons and its padding. */
export const TOOLS_HEIGHT = 44;
const TOOLS_GAP = 6;

/**
 * Where the selection's tools stand: just below the selection, else just
 * above it, else inside its lower edge (a selection as high as the
 * monitor), and never left of the monitor, so they stay where a click
 * reaches them.
 */
export function toolsPlace(region: Rect, viewport: { width: number; height: number }): { left: number; top: number } {
  const below = region.y + region.height + TOOLS_GAP;
  const above = region.y - TOOLS_GAP - TOOLS_HEIGHT;
  const top = below + TOOLS_HEIGHT <= viewport.height ? below : above >= 0 ? above : Math.max(0, Math.min(viewport.height, region.y + region.height) - TOOLS_GAP - TOOLS_HEIGHT);
  return { left: Math.max(0, region.x), top };
}

export const WINDOW_POLL_MS = 2000;
export const WINDOW_POLL_ADJUSTING_MS = 5000;
export const WINDOW_FIRST_POLL_MS = 800;
export const WINDOW_MIN_GAP_MS = 1500;

const contains = (r: Rect, p: { x: number; y: number }) => p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;

/**
 * The window under the pointer: the front-most top-level window there (the
 * greatest z, the earlier one of the list on a tie), or the smallest of its
 * child elements there. Its capture is that of its top-level window.
 */
export function windowAt(windows: readonly WindowInfo[], point: { x: number; y: number }): { windowId: number; rect: Rect } | null {
  let top: WindowInfo | null = null;
  for (const w of windows) {
    if (w.width <= 0 || w.height <= 0 || !contains(w, point)) continue;
    if (top === null || (w.z ?? 0) > (top.z ?? 0)) top = w;
  }
  if (top === null) return null;
  let best: Rect = top;
  for (const child of top.children ?? []) {
    if (contains(child, point) && child.width * child.height < best.width * best.height) best = child;
  }
  return { windowId: top.focus_window_id ?? top.id, rect: { x: best.x, y: best.y, width: best.width, height: best.height } };
}

export type OcrResultMode = "modal" | "toastCopy" | "pinWindow" | "insert";

/** What the settings say to do with recognised text; a pinned text when they say nothing known. */
export function ocrResultMode(captureConfig: unknown): OcrResultMode {
  const mode = captureConfig !== null && typeof captureConfig === "object" ? (captureConfig as { ocrResultMode?: unknown }).ocrResultMode : undefined;
  return mode === "modal" || mode === "toastCopy" || mode === "insert" ? mode : "pinWindow";
}

/** Recognises the text of a picture with the engine and models the settings choose. */
export async function recogniseText(base64: string, captureConfig: unknown, model: Record<string, unknown>): Promise<string> {
  const provider = captureConfig !== null && typeof captureConfig === "object" ? (captureConfig as { ocrProvider?: unknown }).ocrProvider : undefined;
  const args: Record<string, unknown> = { base64, provider: typeof provider === "string" ? provider : "auto" };
  if (typeof model.paddleModelVersion === "string") args.paddleModelVersion = model.paddleModelVersion;
  if (typeof model.paddleDevice === "string") args.paddleDevice = model.paddleDevice;
  if (typeof model.paddleGpuDeviceId === "number") args.paddleGpuDeviceId = model.paddleGpuDeviceId;
  const result = await invoke<{ text?: unknown } | null>("plugin:ocr|extract_text_from_image", args);
  return typeof result?.text === "string" ? result.text.trim() : "";
}

/** What became of recognised text: shown here, or handed on (the overlay then closes). */
export type Delivered = "show" | "done" | "secure-input";

/**
 * Hands recognised text on as the settings say: a text pin where the
 * selection was, typed into the program under the overlay, or copied with
 * a short notice. Secure input refuses typing: the text is then left on
 * the clipboard and the user told so.
 */
export async function deliverText(text: string, mode: OcrResultMode, region: Region): Promise<Delivered> {
  if (mode === "modal") return "show";
  if (mode === "pinWindow") {
    await invoke("create_text_pin_window", { text, regionX: region.x, regionY: region.y, regionW: region.width, regionH: region.height });
    await invoke("close_capture_window", { restore: false });
    return "done";
  }
  if (mode === "insert") {
    const outcome = await invoke("insert_text_to_foreground", { text, hideWindow: "capture" });
    if (outcome === "secure-input") {
      await invoke("show_capture_window");
      return "secure-input";
    }
    await invoke("close_capture_window", { restore: false });
    return "done";
  }
  await invoke("set_clipboard_text", { text });
  // The notice is a courtesy: the text is copied whether or not it shows.
  await invoke("plugin:toast-window|show_toast", { action: "copy" }).catch(() => undefined);
  await invoke("close_capture_window", { restore: true });
  return "done";
}

/** The image host uploads go to: the default one of the settings, when it is enabled. */
export function defaultImageHost(config: Record<string, unknown> | null | undefined): Record<string, unknown> | null {
  const hosts = Array.isArray(config?.imageHosts) ? (config.imageHosts as Record<string, unknown>[]) : [];
  const host = hosts.find((h) => h && h.id === config?.defaultImageHostId);
  return host && host.enabled !== false ? host : null;
}

export interface ScrollStatus {
  frame_count?: number;
  is_complete?: boolean;
  total_height?: number;
  total_width?: number;
}

/** The preview of a scrolling capture as an address: WebP in base64 (or an event that sends just the picture). */
export function scrollPreviewUrl(payload: unknown): string | null {
  const image = typeof payload === "string" ? payload : payload !== null && typeof payload === "object" ? (payload as { image?: unknown }).image : null;
  if (typeof image !== "string" || image === "") return null;
  return image.startsWith("data:") ? image : `data:image/webp;base64,${image}`;
}

export const SUSPICIOUS_FRAME_MS = 5000;

export type Handle = "move" | "n" | "s" | "e" | "w" | "nw" | "ne" | "sw" | "se";
export const HANDLES: readonly Exclude<Handle, "move">[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/**
 * The selection after dragging one of its handles (or its inside, to move
 * it) by dx, dy. An edge dragged past the opposite one turns the selection
 * over rather than making it negative.
 */
export function adjustRegion(r: Region, handle: Handle, dx: number, dy: number): Region {
  if (handle === "move") return { ...r, x: Math.round(r.x + dx), y: Math.round(r.y + dy) };
  let left = r.x;
  let top = r.y;
  let right = r.x + r.width;
  let bottom = r.y + r.height;
  if (handle.includes("w")) left += dx;
  if (handle.includes("e")) right += dx;
  if (handle.includes("n")) top += dy;
  if (handle.includes("s")) bottom += dy;
  return regionBetween({ x: left, y: top }, { x: right, y: bottom });
}
