// What runs in every window but the voice capsule beside the pages: the
// user's own style sheet and the settings shortcut; and what runs only in
// the main window: the sync relays and the log export the tray asks for.
import { emit, invoke, listen, request } from "../bridge/bridge";

export const CUSTOM_CSS_ID = "tavrel-custom-css";

/** Keeps the user's style sheet in the head; an empty one is removed. */
export function applyCustomCss(css: unknown): void {
  const existing = document.getElementById(CUSTOM_CSS_ID);
  if (typeof css !== "string" || css.trim() === "") {
    existing?.remove();
    return;
  }
  const style = existing ?? Object.assign(document.createElement("style"), { id: CUSTOM_CSS_ID });
  style.textContent = css;
  if (!existing) document.head.appendChild(style);
}

interface Shortcut {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  key: string;
}

const MODIFIERS: Record<string, keyof Omit<Shortcut, "key">> = {
  ctrl: "ctrl",
  control: "ctrl",
  "⌃": "ctrl",
  // Written on a Mac, the command key is Control on this desktop.
  cmd: "ctrl",
  command: "ctrl",
  "⌘": "ctrl",
  alt: "alt",
  option: "alt",
  "⌥": "alt",
  shift: "shift",
  "⇧": "shift",
  super: "meta",
  meta: "meta",
  win: "meta",
};

const normaliseKey = (key: string) => (key === "，" ? "," : key.toLowerCase());

/** A shortcut written as "Ctrl+Shift+S" or "⌘+,"; null when it cannot be read. */
export function parseShortcut(text: string): Shortcut | null {
  const parts = text.split(/\+(?!$)/).map((p) => p.trim());
  const key = parts.pop();
  if (!key) return null;
  const shortcut: Shortcut = { ctrl: false, alt: false, shift: false, meta: false, key: normaliseKey(key) };
  for (const part of parts) {
    const modifier = MODIFIERS[part.toLowerCase()];
    if (!modifier) return null;
    shortcut[modifier] = true;
  }
  return shortcut;
}

export const DEFAULT_SETTINGS_SHORTCUT = "Ctrl+,";

/** Whether a key press is the settings shortcut (the full-width comma counts as a comma). */
export function isSettingsShortcut(event: KeyboardEvent, configured: unknown): boolean {
  const wanted =
    (typeof configured === "string" && configured.trim() !== "" ? parseShortcut(configured) : null) ??
    parseShortcut(DEFAULT_SETTINGS_SHORTCUT)!;
  return (
    normaliseKey(event.key) === wanted.key &&
    event.ctrlKey === wanted.ctrl &&
    event.altKey === wanted.alt &&
    event.shiftKey === wanted.shift &&
    event.metaKey === wanted.meta
  );
}

/** Listens for the settings shortcut; the result stops listening. */
export function watchSettingsShortcut(configured: () => unknown): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isSettingsShortcut(event, configured())) return;
    event.preventDefault();
    void request("show_settings_window");
  };
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}

/**
 * The main window's relays: the back end's sync results go to every window
 * under the names the pages listen to, and the tray's log export runs here.
 */
export function startMainRelays(onLogsExported: (path: string) => void = () => {}): () => void {
  const stops = [
    listen<unknown>("auto-sync-completed", (payload) => void emit("sync-completed", payload)),
    listen<unknown>("auto-sync-error", (payload) => {
      console.error("[Sync] Backend sync error:", payload);
      void emit("sync-error", payload);
    }),
    listen("tray:export-logs", () => {
      invoke("export_logs_command").then(onLogsExported, (error: Error) =>
        console.error("[Logs] export failed:", error.message),
      );
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
