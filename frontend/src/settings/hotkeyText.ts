// Hot keys as this desktop names them. The settings record keeps a hot key
// as modifier symbols and a key joined by "+" ("⌃+⌥+C"; records from older
// versions and other systems also hold "⌘", which means Control here, and
// spelled names such as "cmd"); people read and write them the way their
// desktop shows shortcuts in menus: "Ctrl+Alt+C".

type Modifier = "Ctrl" | "Alt" | "Shift" | "Super";

// Every spelling the back end's hot keys accept, by what it presses here.
const MODIFIERS: Record<string, Modifier> = {
  "⌘": "Ctrl",
  cmd: "Ctrl",
  command: "Ctrl",
  cmdorctrl: "Ctrl",
  meta: "Ctrl",
  "⌃": "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  "⌥": "Alt",
  alt: "Alt",
  option: "Alt",
  "⇧": "Shift",
  shift: "Shift",
  super: "Super",
  win: "Super",
  windows: "Super",
};

// What the record keeps for each modifier written the desktop's way.
const STORED: Record<Modifier, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Super: "Super" };

// Named keys, by how a menu shows them.
const KEY_NAMES: Record<string, string> = {
  space: "Space",
  spacebar: "Space",
  enter: "Enter",
  return: "Enter",
  tab: "Tab",
  esc: "Esc",
  escape: "Esc",
  backspace: "Backspace",
  delete: "Delete",
  insert: "Insert",
  home: "Home",
  end: "End",
  pageup: "Page Up",
  pagedown: "Page Down",
  up: "Up",
  down: "Down",
  left: "Left",
  right: "Right",
  "⇪": "Caps Lock",
  capslock: "Caps Lock",
  comma: ",",
  period: ".",
  slash: "/",
  backslash: "\\",
  semicolon: ";",
  quote: "'",
  backquote: "`",
  minus: "-",
  equal: "=",
  bracketleft: "[",
  bracketright: "]",
  num_add: "Num +",
  num_subtract: "Num -",
  num_multiply: "Num *",
  num_divide: "Num /",
  num_decimal: "Num .",
  num_enter: "Num Enter",
};

// A key named as a menu shows it back to the name the record keeps.
const STORED_KEYS: Record<string, string> = {
  space: "space",
  enter: "enter",
  tab: "tab",
  esc: "esc",
  backspace: "backspace",
  delete: "Delete",
  insert: "Insert",
  home: "Home",
  end: "End",
  "page up": "PageUp",
  "page down": "PageDown",
  up: "Up",
  down: "Down",
  left: "Left",
  right: "Right",
  "num +": "num_add",
  "num -": "num_subtract",
  "num *": "num_multiply",
  "num /": "num_divide",
  "num .": "num_decimal",
  "num enter": "num_enter",
};

/** The pieces between "+" signs; a "+" last is the key itself ("Ctrl++"). */
function pieces(text: string): string[] {
  return text.split(/\+(?!$)/).map((p) => p.trim());
}

function keyLabel(key: string): string {
  const lower = key.toLowerCase();
  if (lower in KEY_NAMES) return KEY_NAMES[lower]!;
  const numpad = /^num_(\d)$/.exec(lower);
  if (numpad) return `Num ${numpad[1]}`;
  if (/^f\d{1,2}$/.test(lower)) return lower.toUpperCase();
  return key.length === 1 ? key.toUpperCase() : key;
}

/** A stored hot key as the desktop names it ("⌘+⇧+C" reads "Ctrl+Shift+C"); "" for none. */
export function hotkeyLabel(stored: unknown): string {
  if (typeof stored !== "string" || stored.trim() === "") return "";
  const parts = pieces(stored);
  const key = parts.pop() ?? "";
  const shown: string[] = [];
  for (const part of parts) {
    const modifier = MODIFIERS[part.toLowerCase()];
    const name = modifier ?? part;
    if (!shown.includes(name)) shown.push(name);
  }
  shown.push(keyLabel(key));
  return shown.join("+");
}

/**
 * What the record keeps for a hot key written as the desktop names it
 * ("Ctrl+Alt+K" keeps "⌃+⌥+K"; stored symbols are taken too). "" keeps
 * none; null when the text names no shortcut: a piece before the key that
 * is no modifier, no key, or a key without Ctrl, Alt or Super (a global
 * shortcut of Shift and a letter would take that letter from every
 * program), function keys aside.
 */
export function storedHotkey(text: string): string | null {
  if (text.trim() === "") return "";
  const parts = pieces(text);
  const key = parts.pop() ?? "";
  if (key === "" || MODIFIERS[key.toLowerCase()] !== undefined) return null;
  const modifiers: Modifier[] = [];
  for (const part of parts) {
    const modifier = MODIFIERS[part.toLowerCase()];
    if (modifier === undefined) return null;
    if (!modifiers.includes(modifier)) modifiers.push(modifier);
  }
  const lower = key.toLowerCase();
  const functionKey = /^f\d{1,2}$/.test(lower);
  if (!functionKey && !modifiers.some((m) => m !== "Shift")) return null;
  let storedKey: string;
  if (lower in STORED_KEYS) storedKey = STORED_KEYS[lower]!;
  else if (/^num (\d)$/.test(lower)) storedKey = `num_${lower.slice(4)}`;
  else if (functionKey) storedKey = lower.toUpperCase();
  else if (key.length === 1) storedKey = key.toUpperCase();
  else storedKey = key;
  return [...modifiers.map((m) => STORED[m]), storedKey].join("+");
}

// Keys of a key press by their place on the keyboard, so that Shift does
// not turn the comma into "<".
const CODE_KEYS: Record<string, string> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Space: "space",
  Enter: "enter",
  Tab: "tab",
  Escape: "esc",
  Backspace: "backspace",
  Delete: "Delete",
  Insert: "Insert",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  NumpadAdd: "num_add",
  NumpadSubtract: "num_subtract",
  NumpadMultiply: "num_multiply",
  NumpadDivide: "num_divide",
  NumpadDecimal: "num_decimal",
  NumpadEnter: "num_enter",
};

function codeKey(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^(?:Digit|Numpad)(\d)$/.exec(code);
  if (digit) return code.startsWith("Numpad") ? `num_${digit[1]}` : digit[1]!;
  if (/^F\d{1,2}$/.test(code)) return code;
  return CODE_KEYS[code] ?? null;
}

/**
 * The hot key a key press in a hot-key field records, as the record keeps
 * it; null for a press that is typing (no Ctrl, Alt or Super, function keys
 * aside) or a modifier alone.
 */
export function hotkeyFromEvent(event: Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): string | null {
  const key = codeKey(event.code);
  if (key === null) return null;
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push(STORED.Ctrl);
  if (event.altKey) modifiers.push(STORED.Alt);
  if (event.shiftKey) modifiers.push(STORED.Shift);
  if (event.metaKey) modifiers.push(STORED.Super);
  const functionKey = /^F\d{1,2}$/.test(key);
  if (!functionKey && !(event.ctrlKey || event.altKey || event.metaKey)) return null;
  return [...modifiers, key].join("+");
}
