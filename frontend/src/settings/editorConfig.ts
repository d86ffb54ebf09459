// The code editor's look, kept by this machine: what the settings' editor
// page sets and the snippet editor's code files are drawn with.
import { readOptional } from "../storage/local";

export interface EditorConfig {
  fontSize: number;
  tabSize: number;
  wordWrap: boolean;
  lineNumbers: boolean;
}

export const EDITOR_DEFAULTS: EditorConfig = { fontSize: 14, tabSize: 2, wordWrap: true, lineNumbers: true };

/** The stored editor settings over the defaults; a damaged entry counts as none. */
export function editorConfig(): EditorConfig {
  const stored = readOptional<Partial<EditorConfig>>("tavrel-editor-config");
  return stored !== null && typeof stored === "object" && !Array.isArray(stored)
    ? { ...EDITOR_DEFAULTS, ...stored }
    : { ...EDITOR_DEFAULTS };
}
