// Trigger keys and tab-stop keys as a person names them. The settings
// record keeps them as the keyboard listener compares them ("spacebar",
// "enter", "alt", "semi-colon"); the page shows and reads them as words
// ("Space", "Enter", "Alt", "Semicolon"). Punctuation is shown by its name,
// since the list itself is separated by commas.

/** Each key the listener knows by name: the name it keeps, the word shown, and what else a person may write for it. */
const KEYS: readonly { stored: string; shown: string; also: readonly string[] }[] = [
  { stored: "spacebar", shown: "Space", also: ["space", " "] },
  { stored: "enter", shown: "Enter", also: ["return"] },
  { stored: "tab", shown: "Tab", also: [] },
  { stored: "alt", shown: "Alt", also: ["option"] },
  { stored: "period", shown: "Full stop", also: ["period", "dot", "."] },
  { stored: "slash", shown: "Slash", also: ["/"] },
  { stored: "comma", shown: "Comma", also: [] },
  { stored: "semi-colon", shown: "Semicolon", also: ["semi-colon", ";"] },
  { stored: "minus", shown: "Minus", also: ["hyphen", "-"] },
  { stored: "back slash", shown: "Backslash", also: ["back slash", "\\"] },
  { stored: "equal sign", shown: "Equals sign", also: ["equal sign", "equals", "="] },
  { stored: "backquote", shown: "Backquote", also: ["`"] },
  { stored: "plus", shown: "Plus", also: ["+"] },
  { stored: "underscore", shown: "Underscore", also: ["_"] },
  { stored: "colon", shown: "Colon", also: [":"] },
  { stored: "question mark", shown: "Question mark", also: ["?"] },
  { stored: "less than", shown: "Less than", also: ["<"] },
  { stored: "greater than", shown: "Greater than", also: [">"] },
  { stored: "pipe", shown: "Pipe", also: ["|"] },
];

const folded = (text: string) => text.trim().toLowerCase().replace(/\s+/g, " ");

/** The word a stored key name is shown as; a name the listener does not know, as it is. */
export function triggerKeyLabel(stored: string): string {
  const name = folded(stored);
  return KEYS.find((k) => k.stored === name)?.shown ?? stored;
}

/** The stored name of a key as a person wrote it, or null when no key has that name. */
export function storedTriggerKey(written: string): string | null {
  if (written === " ") return "spacebar";
  const name = folded(written);
  if (name === "") return null;
  return KEYS.find((k) => k.stored === name || folded(k.shown) === name || k.also.includes(name))?.stored ?? null;
}
