// The snippet editor's own shortcuts, for its header's tools and its files.
// Each is Alt+Shift and a key. Neither content editor binds these: the code
// editor's Alt+Shift chords are the arrows (syntax steps, lines copied) and
// A (a block comment), the rich-text editor's shortcuts are Ctrl chords; the
// desktop's hot keys, ours by default among them, are Ctrl or Super chords.
// The keys are read by their place (`code`), since Shift turns a digit into
// whatever sign the keyboard's layout puts above it.

/** What a shortcut of the snippet editor asks for. */
export type EditorAction = { type: "readonly" } | { type: "addFile" } | { type: "tool"; index: number };

/** The shortcuts, as the desktop names keys in menus and tooltips. */
export const EDITOR_KEYS = {
  readonly: "Alt+Shift+R",
  addFile: "Alt+Shift+N",
} as const;

/** How many of the pinned tools, from the first, have a shortcut: one per digit. */
export const TOOLS_WITH_KEYS = 9;

/** The shortcut of the pinned tool at `index` in the header; "" past the ninth. */
export const toolKeys = (index: number): string => (index >= 0 && index < TOOLS_WITH_KEYS ? `Alt+Shift+${index + 1}` : "");

type KeyPress = Pick<KeyboardEvent, "code" | "altKey" | "shiftKey" | "ctrlKey" | "metaKey">;

/** The action a key press asks for, or null when it is none of the editor's. */
export function editorAction(event: KeyPress): EditorAction | null {
  if (!event.altKey || !event.shiftKey || event.ctrlKey || event.metaKey) return null;
  if (event.code === "KeyR") return { type: "readonly" };
  if (event.code === "KeyN") return { type: "addFile" };
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(event.code);
  return digit ? { type: "tool", index: Number(digit[1]) - 1 } : null;
}
