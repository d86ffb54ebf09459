// Saving one field of a snippet's file: the stored record is read again,
// the one field changed and the whole record written back, so a change made
// elsewhere in the meantime (another window, a sync) is not overwritten.
import type { Answer } from "../../bridge/bridge";
import type { HotkeyConflict } from "../../bridge/commands";
import { getFile, hotkeyConflict, updateFile } from "./api";
import type { ExpandIn, SnippetFile } from "./library";

export type FileField = "content" | "filename" | "env" | "abbr" | "abbrMatch" | "expandIn" | "hotkey" | "voiceAlias";

export type FieldValue = string | string[] | ExpandIn | null;

/** A shortcut already taken: "system" (an application hot key), "snippet" or "invalid". */
export type { HotkeyConflict };

export type SaveAnswer = Answer<SnippetFile> | { kind: "conflict"; conflict: HotkeyConflict };

/**
 * The record with one field changed. A match mode of "inherit" or nothing,
 * an empty hot key and an inherited scope are left out of the record, so the
 * group's or the settings' value applies instead of a stored copy.
 */
export function withField(file: SnippetFile, field: FileField, value: FieldValue): SnippetFile {
  const next: SnippetFile = { ...file };
  const blank = value === null || (typeof value === "string" && value.trim() === "");
  if (field === "abbrMatch" && (blank || value === "inherit")) {
    delete next.abbrMatch;
  } else if (field === "hotkey" && blank) {
    delete next.hotkey;
  } else if (field === "expandIn" && value === null) {
    delete next.expandIn;
  } else if (field === "voiceAlias") {
    next.voiceAlias = Array.isArray(value) ? value : [];
  } else {
    (next as Record<string, unknown>)[field] = value;
  }
  return next;
}

/**
 * Saves one field of the file `key`. A hot key is checked first: a taken one
 * is refused with the conflict and nothing is written. On any failure the
 * stored file is as it was.
 */
export async function saveFileField(key: string, field: FileField, value: FieldValue): Promise<SaveAnswer> {
  if (field === "hotkey" && typeof value === "string" && value.trim() !== "") {
    const check = await hotkeyConflict(value.trim(), key);
    if (check.kind !== "ok") return check;
    if (check.value !== null) return { kind: "conflict", conflict: check.value };
    value = value.trim();
  }
  const stored = await getFile(key);
  if (stored.kind !== "ok") return stored;
  if (stored.value === null) return { kind: "error", message: `file ${key} not found` };
  const file = withField(stored.value, field, value);
  const written = await updateFile(key, file);
  if (written.kind !== "ok") return written;
  return { kind: "ok", value: file };
}

/** The text of a voice-alias field ("a, b") as its list, blanks dropped. */
export function aliasList(text: string): string[] {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
}
