// The keys of the code editor that a plain text field lacks: Tab indents,
// Shift+Tab outdents, Enter keeps the line's indentation. Each takes the
// text and the selection and gives the new text and selection.

export interface Edit {
  text: string;
  start: number;
  end: number;
}

/** Where the line holding `at` starts. */
function lineStart(text: string, at: number): number {
  return text.lastIndexOf("\n", at - 1) + 1;
}

/** The starts of every line the selection touches; a selection ending at a line's start leaves that line out. */
function touchedLines(text: string, start: number, end: number): number[] {
  const last = end > start && text[end - 1] === "\n" ? end - 1 : end;
  const starts = [lineStart(text, start)];
  for (let i = text.indexOf("\n", starts[0]!); i !== -1 && i < last; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

/** Tab: the unit at the caret, or in front of every selected line when the selection spans lines. */
export function indent(text: string, start: number, end: number, unit: string): Edit {
  if (!text.slice(start, end).includes("\n")) {
    return { text: text.slice(0, start) + unit + text.slice(end), start: start + unit.length, end: start + unit.length };
  }
  const starts = touchedLines(text, start, end);
  let out = text;
  for (const at of [...starts].reverse()) out = out.slice(0, at) + unit + out.slice(at);
  return { text: out, start: start + unit.length, end: end + unit.length * starts.length };
}

/** Shift+Tab: up to one unit of leading blanks (or one tab) removed from every touched line. */
export function outdent(text: string, start: number, end: number, unit: string): Edit {
  const starts = touchedLines(text, start, end);
  let out = text;
  let newStart = start;
  let newEnd = end;
  for (const at of [...starts].reverse()) {
    let width = 0;
    if (out[at] === "\t") width = 1;
    else while (width < unit.length && out[at + width] === " ") width++;
    if (width === 0) continue;
    out = out.slice(0, at) + out.slice(at + width);
    newEnd -= Math.min(width, Math.max(0, newEnd - at));
    if (at < newStart) newStart -= Math.min(width, newStart - at);
  }
  return { text: out, start: newStart, end: Math.max(newStart, newEnd) };
}

/** Enter: a line break followed by the leading blanks of the line the caret is on. */
export function newline(text: string, start: number, end: number): Edit {
  const from = lineStart(text, start);
  const lead = /^[ \t]*/.exec(text.slice(from, start))![0];
  const inserted = "\n" + lead;
  const at = start + inserted.length;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: at, end: at };
}

/** The indentation unit of a tab size. */
export function indentUnit(tabSize: number): string {
  return " ".repeat(Math.min(8, Math.max(1, Math.round(tabSize) || 2)));
}
