// The snippet editor's tools: what the insert bar puts at the caret, and the
// few of them the user keeps as buttons in the editor's header.
import { readOptional, writeLocal } from "../../../storage/local";

export interface InsertTool {
  id: string;
  token: string;
}

/** Fill-in fields, tokens and nested snippets, in the insert bar's order. */
export const INSERTS: readonly InsertTool[] = [
  { id: "text", token: "%filltext&name=field%" },
  { id: "area", token: "%fillarea&name=field%" },
  { id: "note", token: "%fillnote&name=note%" },
  { id: "check", token: "%fillcheck&name=option%" },
  { id: "menu", token: "%fillmenu&name=menu&opt=first&opt=second%" },
  { id: "switch", token: "%fillswitch&name=choice%%fillcase&opt=first%first text%fillcase&opt=second%second text%fillend%" },
  { id: "datePicker", token: "%filldatepicker&name=date%" },
  { id: "date", token: "%date%" },
  { id: "key", token: "%clavier&key=tab%" },
  { id: "snippet", token: "%s:abbreviation%" },
  { id: "clipboard", token: "%cv%" },
  { id: "cursor", token: "%c%" },
];

export const PINNED_TOOLS_KEY = "tavrel-snippet-edit-pinned-tools";

/** The header's tools until the user changes them. */
export const DEFAULT_PINNED_TOOLS: readonly string[] = ["text", "date", "clipboard", "cursor"];

/**
 * The pinned tools as kept, in the insert bar's order. A value that is no list
 * (damaged, hand-edited, another format) gives the defaults; in a list, what
 * names no tool (one of a newer or older build) and repeats are left out. An
 * empty list is the user's choice and stays empty.
 */
export function readPinnedTools(): string[] {
  const kept = readOptional<unknown>(PINNED_TOOLS_KEY);
  if (!Array.isArray(kept)) return [...DEFAULT_PINNED_TOOLS];
  return INSERTS.filter((tool) => kept.includes(tool.id)).map((tool) => tool.id);
}

/** The pinned tools, in the order the header shows them. */
export const pinnedTools = (pinned: readonly string[]): InsertTool[] => INSERTS.filter((tool) => pinned.includes(tool.id));

/** The list with `id` pinned or unpinned, in the insert bar's order. */
export function withPinned(pinned: readonly string[], id: string, pin: boolean): string[] {
  return INSERTS.filter((tool) => (tool.id === id ? pin : pinned.includes(tool.id))).map((tool) => tool.id);
}

export function writePinnedTools(pinned: readonly string[]): void {
  writeLocal(PINNED_TOOLS_KEY, pinned);
}
