// Pasting an entry of the clipboard history into the program the user came
// from. The main window's recorder is paused around the write so the pasted
// entry is not recorded again, and the back end may put the user's own
// clipboard back afterwards.
import { emit, invoke, type ArgsOf, type CommandName } from "../bridge/bridge";

export interface PastedItem {
  type: "text" | "html" | "rtf" | "image" | "files";
  value: string;
  search?: string;
  path?: string;
}

export interface PasteSettings {
  preserveClipboardOnSelect?: boolean;
  pastePlain?: boolean;
  pasteThenReturnFocus?: boolean;
}

/** The listener resumes this long after the paste, once the write has surely been seen. */
export const RESUME_DELAY_MS = 300;

/** The file list of a "files" entry (its value holds a JSON list, or one path a line). */
export function filePaths(value: string): string[] {
  try {
    const parsed: unknown = JSON.parse(value);
    if (Array.isArray(parsed)) return parsed.filter((p): p is string => typeof p === "string");
  } catch {
    // not JSON: one path a line
  }
  return value.split(/\r?\n/).filter((line) => line !== "");
}

function base64Of(bytes: readonly number[] | Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.slice(i, i + 0x8000));
  return btoa(binary);
}

type ClipboardWriter = Extract<CommandName, `plugin:clipboard-x|write_${string}`>;
type ClipboardWrite = { [C in ClipboardWriter]: [C, ArgsOf<C>] }[ClipboardWriter];

/** The clipboard command and arguments that put an entry on the clipboard. */
export async function clipboardWrite(item: PastedItem, plain: boolean): Promise<ClipboardWrite> {
  const text = item.search || item.value;
  if (plain) {
    return ["plugin:clipboard-x|write_text", { text: item.type === "files" ? filePaths(item.value).join("\n") : text }];
  }
  switch (item.type) {
    case "html":
      return ["plugin:clipboard-x|write_html", { html: item.value, text }];
    case "rtf":
      // The desktop clipboard here carries no RTF; its plain text is what pastes.
      return ["plugin:clipboard-x|write_text", { text }];
    case "image": {
      const dataUrl = /^data:[^,]*;base64,(.*)$/s.exec(item.value);
      if (dataUrl?.[1] !== undefined) return ["plugin:clipboard-x|write_image", { image: dataUrl[1] }];
      const bytes = await invoke("plugin:fs|read_file", { path: item.path ?? item.value });
      return ["plugin:clipboard-x|write_image", { image: base64Of(bytes) }];
    }
    case "files":
      return ["plugin:clipboard-x|write_files", { files: filePaths(item.value) }];
    default:
      return ["plugin:clipboard-x|write_text", { text: item.value }];
  }
}

type Wait = (ms: number) => Promise<void>;
const sleep: Wait = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs `body` with the main window's recorder paused, so what it writes is
 * not recorded again; the recorder resumes in every case, after the delay.
 */
async function whilePaused(wait: Wait, body: () => Promise<void>): Promise<void> {
  await emit("clipboard-listener-pause");
  try {
    await body();
  } finally {
    void wait(RESUME_DELAY_MS).then(() => emit("clipboard-listener-resume"));
  }
}

async function writeItem(item: PastedItem, settings: PasteSettings): Promise<void> {
  const [command, args] = await clipboardWrite(item, settings.pastePlain === true);
  await invoke(command, args);
}

/**
 * Whether a paste under `settings` holds the keys the person types on
 * until it has landed: one that gives the panel the keyboard back leaves
 * them to it.
 */
export const pasteHoldsKeys = (settings: PasteSettings) => !settings.pasteThenReturnFocus;

/**
 * Pastes one entry. Rejects with the failing step's error; the recorder is
 * resumed in every case.
 */
export function pasteItem(item: PastedItem, settings: PasteSettings, wait: Wait = sleep): Promise<void> {
  // The person types on after Enter: the back end holds their keys (from
  // the Enter's press, or from here) until the paste has landed (the call
  // answers then), so none goes to the panel on its way. Without the hold
  // the paste still goes out.
  if (pasteHoldsKeys(settings)) {
    void invoke("hold_clipboard_keys").catch((error: unknown) => console.warn("[Clipboard] keys not held:", String(error)));
  }
  return whilePaused(wait, async () => {
    if (settings.preserveClipboardOnSelect !== false) await invoke("begin_clipboard_paste_session");
    await writeItem(item, settings);
    await invoke(settings.pasteThenReturnFocus ? "paste_then_return_to_clipboard_window" : "run_and_toggle_clipboard_window");
  });
}

/** Puts one entry on the clipboard without pasting it (it is already in the history). */
export function copyItem(item: PastedItem, settings: PasteSettings, wait: Wait = sleep): Promise<void> {
  return whilePaused(wait, () => writeItem(item, settings));
}
