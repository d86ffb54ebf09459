// Clipboard history recording: what the main window makes of each change of
// the clipboard. The plumbing that reports changes lives in the shell's
// clipboard plug-in; this module decides what is recorded and how.
import { invoke } from "../bridge/bridge";
import type { ClipboardItem } from "../bridge/commands";

export const ID_ALPHABET = "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict";
export const DUPLICATE_WINDOW_MS = 2000;
export const SETTINGS_CACHE_MS = 5000;
const MIB = 1024 * 1024;

/** 21 characters drawn by the secure random source. */
export function newItemId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  return Array.from(bytes, (b) => ID_ALPHABET[b & 63]).join("");
}

/** The recorder's short hash: 32-bit ×31 string hash, absolute, 16 hex digits. */
export function shortHash(value: string): string {
  let hash = 0;
  for (let i = 0; i < value.length; i++) hash = (Math.imul(hash, 31) + value.charCodeAt(i)) | 0;
  return Math.abs(hash).toString(16).padStart(16, "0");
}

export type Subtype = "url" | "email" | "color" | "path";

export function textSubtype(text: string): Subtype | undefined {
  const t = text.trim();
  if (/^https?:\/\//.test(t)) return "url";
  if (/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t)) return "email";
  if (/^#[0-9a-fA-F]{3,8}$/.test(t)) return "color";
  if (/^\//.test(t) || /^[A-Za-z]:\\/.test(t)) return "path";
  return undefined;
}

/** What the clipboard holds, as the plug-in reads it. */
export interface ClipboardFormats {
  text?: string;
  html?: string;
  rtf?: string;
  image?: { path: string; size: number; width: number; height: number };
  files?: readonly string[];
}

export interface ClipboardSettings {
  enabled: boolean;
  maxSize: number;
  copyPlain: boolean;
  autoSort: boolean;
}

/** A clipboard history item as the back end stores and answers it. */
export type { ClipboardItem };

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;
const stripTags = (html: string) => html.replace(/<[^>]*>/g, " ");

/**
 * The item for a change, the first matching rule winning, with the size in
 * bytes of what it holds: the text's bytes, or an image's file size (its
 * path's length says nothing about the picture).
 */
export function buildItem(
  formats: ClipboardFormats,
  settings: Pick<ClipboardSettings, "copyPlain">,
  imageValue?: string,
): { item: Omit<ClipboardItem, "id" | "createTime" | "hash">; bytes: number } | null {
  const base = { favorite: false };
  if (formats.files && formats.files.length > 0) {
    const joined = formats.files.join(" ");
    return {
      item: { ...base, type: "files", group: "files", value: JSON.stringify(formats.files), search: joined },
      bytes: utf8Bytes(joined),
    };
  }
  if (formats.image) {
    const { path, width, height, size } = formats.image;
    return {
      item: { ...base, type: "image", group: "image", value: imageValue ?? path, search: "", path, width, height },
      bytes: size,
    };
  }
  for (const kind of ["html", "rtf"] as const) {
    const markup = formats[kind];
    if (markup && !(settings.copyPlain && formats.text)) {
      const search = formats.text ?? (kind === "html" ? stripTags(markup) : markup);
      return { item: { ...base, type: kind, group: "text", value: markup, search }, bytes: utf8Bytes(markup) };
    }
  }
  if (formats.text) {
    const subtype = textSubtype(formats.text);
    return {
      item: { ...base, type: "text", group: "text", value: formats.text, search: formats.text, ...(subtype ? { subtype } : {}) },
      bytes: utf8Bytes(formats.text),
    };
  }
  return null;
}

/** One change reported by the plug-in. */
export interface ClipboardChange {
  formats: ClipboardFormats;
  /** Our own short-lived paste write: never history. */
  transient?: boolean;
  /** Marked secret by a password manager: never history. */
  secret?: boolean;
}

export type RecordOutcome =
  | "off"
  | "empty"
  | "private"
  | "too-large"
  | "repeat"
  | "refreshed"
  | "stored"
  | "failed";

/**
 * Records changes one after another. Settings are read at most every 5 s;
 * the same content again within 2 s is the same copy seen twice.
 */
export class ClipboardRecorder {
  enabled = true;
  private settings: ClipboardSettings | null = null;
  private settingsAt = -Infinity;
  private lastHash: string | null = null;
  private lastAt = -Infinity;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly emit: (item: unknown) => void = () => {},
  ) {}

  /** Drops the cached settings; the next change reads them again. */
  forgetSettings(): void {
    this.settingsAt = -Infinity;
  }

  private async currentSettings(): Promise<ClipboardSettings> {
    if (this.settings === null || this.now() - this.settingsAt >= SETTINGS_CACHE_MS) {
      try {
        // The defaults stand for any key the answer lacks.
        const read: Partial<ClipboardSettings> = await invoke("get_clipboard_config");
        this.settings = { enabled: true, maxSize: 0, copyPlain: false, autoSort: false, ...read };
      } catch {
        // Unreadable settings leave recording on, as a fresh install has it.
        this.settings ??= { enabled: true, maxSize: 0, copyPlain: false, autoSort: false };
      }
      this.settingsAt = this.now();
    }
    return this.settings;
  }

  async record(change: ClipboardChange, imageValue?: string): Promise<RecordOutcome> {
    if (!this.enabled) return "off";
    if (change.secret || change.transient) return "private";
    const settings = await this.currentSettings();
    if (!settings.enabled) return "off";
    const built = buildItem(change.formats, settings, imageValue);
    if (!built) return "empty";
    if (settings.maxSize > 0 && built.bytes / MIB > settings.maxSize) return "too-large";
    const hash = shortHash(built.item.value);
    if (hash === this.lastHash && this.now() - this.lastAt < DUPLICATE_WINDOW_MS) return "repeat";
    this.lastHash = hash;
    this.lastAt = this.now();
    try {
      const stored = await invoke("find_duplicate_clipboard", { value: built.item.value });
      if (stored) {
        if (settings.autoSort) await invoke("update_clipboard_item", { id: stored.id, updateTime: true });
        this.emit(stored);
        return "refreshed";
      }
      const item: ClipboardItem = { ...built.item, id: newItemId(), createTime: new Date(this.now()).toISOString(), hash };
      await invoke("insert_clipboard_item", { item });
      const again = await invoke("find_duplicate_clipboard", { value: item.value }).catch(() => null);
      this.emit(again ?? item);
      return "stored";
    } catch (error) {
      console.error("[Clipboard] Failed to save:", (error as Error).message);
      return "failed";
    }
  }
}

/**
 * Reads a file that may still be being written: missing or empty files are
 * tried again up to 25 times about 100 ms apart; null after that.
 */
export async function readWhenWritten(
  read: () => Promise<Uint8Array | null>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<Uint8Array | null> {
  for (let attempt = 1; attempt <= 25; attempt++) {
    const bytes = await read().catch(() => null);
    if (bytes && bytes.length > 0) return bytes;
    if (attempt < 25) await wait(100);
  }
  return null;
}
