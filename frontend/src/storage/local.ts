// The front end's own storage: per origin, shared by every window. Values
// are JSON unless a key says otherwise; a missing or unreadable value is the
// key's default, so a damaged entry never stops a page.

export type PaneLayout = Record<"group" | "groupEditor" | "snippet" | "snippetEditor" | "welcome", boolean>;

export const DEFAULT_LAYOUT: PaneLayout = {
  group: true,
  groupEditor: false,
  snippet: false,
  snippetEditor: false,
  welcome: true,
};

/** Keys with a default; keys without one read as null when absent. */
export const LOCAL_DEFAULTS = {
  theme: "gilded",
  "custom-theme-tokens": {},
  "tavrel-settings-selected": "general-interface",
  "tsc-layout": DEFAULT_LAYOUT,
  "tsc-last-layout": DEFAULT_LAYOUT,
  expandedKeys: [] as string[],
  "tavrel-selected-group-keys": [] as string[],
  "tavrel-show-snippet-count": false,
  "tavrel-snippet-editor-readonly": false,
  "tavrel-plugin-manifest-mode": "form",
  "tavrel-buildin-picker": "identity",
  "tavrel-search-window-mode": "search",
  "tavrel-search-common-hidden-keys": [] as string[],
  "plugin-tab-installed-expanded": true,
  "plugin-tab-recommended-expanded": true,
  "capture_image_history": [] as string[],
  "capture_gif_history": [] as string[],
} as const;

export type DefaultedKey = keyof typeof LOCAL_DEFAULTS;

/** Keys whose value is kept as plain text, not JSON. */
const PLAIN_TEXT = new Set(["ai-tab-draft"]);

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function sameShape(value: unknown, fallback: unknown): boolean {
  if (Array.isArray(fallback)) return Array.isArray(value);
  if (fallback !== null && typeof fallback === "object") {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }
  return typeof value === typeof fallback;
}

/** The stored value of a key with a default, or the default. */
export function readLocal<K extends DefaultedKey>(key: K): (typeof LOCAL_DEFAULTS)[K] {
  const fallback = LOCAL_DEFAULTS[key];
  const raw = storage()?.getItem(key) ?? null;
  if (raw === null) return structuredClone(fallback);
  try {
    const value: unknown = JSON.parse(raw);
    // A value of another shape (an older format, a hand edit) is not used.
    if (!sameShape(value, fallback)) return structuredClone(fallback);
    if (key === "tsc-layout" || key === "tsc-last-layout") {
      return { ...DEFAULT_LAYOUT, ...(value as object) } as (typeof LOCAL_DEFAULTS)[K];
    }
    return value as (typeof LOCAL_DEFAULTS)[K];
  } catch {
    // Older builds kept some values bare ("gilded" without quotes).
    return typeof fallback === "string" ? (raw as (typeof LOCAL_DEFAULTS)[K]) : structuredClone(fallback);
  }
}

/** A key without a default: its value, or null when absent or unreadable. */
export function readOptional<T>(key: string): T | null {
  const raw = storage()?.getItem(key) ?? null;
  if (raw === null) return null;
  if (PLAIN_TEXT.has(key)) return raw as T;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

/** Stores a value; failures (a full or refused storage) are only logged. */
export function writeLocal(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, PLAIN_TEXT.has(key) ? String(value) : JSON.stringify(value));
  } catch (error) {
    console.warn(`[Storage] cannot keep ${key}:`, error);
  }
}

export function removeLocal(key: string): void {
  storage()?.removeItem(key);
}
