// The main window's clipboard recorder at work: it starts the clipboard
// plug-in's change listener, reads each change and hands it to the
// recorder, which saves it through the clipboard-history commands.
import { emit, invoke, listen, type AnswerOf, type ArgList, type Unlisten } from "../bridge/bridge";
import type { ClipboardFormat } from "../bridge/pluginCommands";
import { imageToDataUrl } from "./imageUrl";
import { ClipboardRecorder, type ClipboardFormats, type RecordOutcome } from "./recorder";

export const CHANGED_EVENT = "clipboard-x://changed";
const clip = <C extends string>(command: C) => `plugin:clipboard-x|${command}` as const;

/** What the plug-in says of each change. */
export interface ChangeNotice {
  changeCount?: number;
  transient?: boolean;
  secret?: boolean;
}

async function has(kind: ClipboardFormat): Promise<boolean> {
  return invoke(clip(`has_${kind}`)).then(
    (yes) => yes === true,
    () => false,
  );
}

async function readOr<C extends `read_${ClipboardFormat}`>(
  command: C,
  ...args: ArgList<`plugin:clipboard-x|${C}`>
): Promise<AnswerOf<`plugin:clipboard-x|${C}`> | undefined> {
  return invoke(clip(command), ...args).catch(() => undefined);
}

/** Every format the clipboard holds now; an image is saved to a file by the plug-in. */
export async function readFormats(): Promise<ClipboardFormats> {
  const [text, html, rtf, image, files] = await Promise.all((["text", "html", "rtf", "image", "files"] as const).map(has));
  const formats: ClipboardFormats = {};
  if (text) {
    const value = await readOr("read_text");
    if (typeof value === "string") formats.text = value;
  }
  if (html) {
    const value = await readOr("read_html");
    if (typeof value === "string") formats.html = value;
  }
  if (rtf) {
    const value = await readOr("read_rtf");
    if (typeof value === "string") formats.rtf = value;
  }
  if (image) {
    const value = await readOr("read_image", { save: true });
    if (value && typeof value === "object" && typeof value.path === "string") formats.image = value as ClipboardFormats["image"];
  }
  if (files) {
    const value = await readOr("read_files");
    if (Array.isArray(value) && value.length > 0) formats.files = value;
  }
  return formats;
}

export interface RecorderOptions {
  now?: () => number;
  /** The pause between tries of an image file still being written. */
  wait?: (ms: number) => Promise<void>;
  /** Told the outcome of each change, in order. */
  onOutcome?: (outcome: RecordOutcome | "closing") => void;
}

/**
 * Starts recording in this window; the result stops it. Changes are taken
 * one after another, so that a repeat is compared with the change before.
 */
export function startClipboardRecorder(options: RecorderOptions = {}): () => void {
  const recorder = new ClipboardRecorder(options.now, (item) => void emit("clipboard:item-recorded", item));
  let closing = false;
  const onUnload = () => {
    closing = true;
  };
  window.addEventListener("beforeunload", onUnload);

  const take = async (notice: ChangeNotice): Promise<RecordOutcome | "closing"> => {
    if (closing) return "closing";
    // Decided before reading: a password is never read into the page.
    if (notice.secret === true || notice.transient === true) return "private";
    if (!recorder.enabled) return "off";
    const formats = await readFormats();
    let imageValue: string | undefined;
    if (formats.image && !formats.files) {
      imageValue = (await imageToDataUrl(formats.image.path, options.wait)) ?? undefined;
    }
    if (closing) return "closing";
    return recorder.record({ formats }, imageValue);
  };

  let queue: Promise<void> = Promise.resolve();
  const onChange = (notice: ChangeNotice | null) => {
    queue = queue
      .then(() => take(notice ?? {}))
      .then(
        (outcome) => options.onOutcome?.(outcome),
        (error: unknown) => {
          console.error("[Clipboard] Failed to save:", error instanceof Error ? error.message : String(error));
          options.onOutcome?.("failed");
        },
      );
  };

  const configChanged = (enabled: unknown) => {
    if (typeof enabled === "boolean") recorder.enabled = enabled;
    recorder.forgetSettings();
  };
  const stops: Unlisten[] = [
    listen("clipboard-listener-pause", () => {
      recorder.enabled = false;
    }),
    listen("clipboard-listener-resume", () => {
      recorder.enabled = true;
    }),
    listen<unknown>("clipboard-config-changed", configChanged),
    listen<{ enabled?: unknown } | null>("clipboard-config-updated", (payload) => configChanged(payload?.enabled)),
    listen<ChangeNotice | null>(CHANGED_EVENT, onChange),
  ];
  void invoke(clip("start_listening")).then(
    () => console.info("[Clipboard] watching the clipboard"),
    (error: Error) => console.warn("[Clipboard] cannot watch the clipboard:", error.message),
  );
  return () => {
    closing = true;
    window.removeEventListener("beforeunload", onUnload);
    for (const stop of stops) stop();
  };
}
