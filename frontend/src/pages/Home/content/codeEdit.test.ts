import { describe, expect, it } from "vitest";
import { indent, indentUnit, newline, outdent, type Edit } from "./codeEdit";

/** A text with the selection marked by [ and ] (a caret by one |). */
function parse(marked: string): Edit {
  const caret = marked.indexOf("|");
  if (caret !== -1) return { text: marked.replace("|", ""), start: caret, end: caret };
  const start = marked.indexOf("[");
  const end = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), start, end };
}
function show(edit: Edit): string {
  if (edit.start === edit.end) return edit.text.slice(0, edit.start) + "|" + edit.text.slice(edit.start);
  return edit.text.slice(0, edit.start) + "[" + edit.text.slice(edit.start, edit.end) + "]" + edit.text.slice(edit.end);
}
const run = (f: typeof indent, marked: string, unit = "  ") => {
  const e = parse(marked);
  return show(f(e.text, e.start, e.end, unit));
};

describe("code editor keys", () => {
  it.each([
    ["Tab at the caret", indent, "ab|c", "ab  |c"],
    ["Tab over a selection within a line replaces it", indent, "a[bc]d", "a  |d"],
    ["Tab over lines indents each", indent, "[a\nb]\nc", "  [a\n  b]\nc"],
    ["a selection ending at a line's start leaves that line", indent, "x[a\n]b", "  x[a\n]b"],
    ["Shift+Tab removes one unit", outdent, "    a|b", "  a|b"],
    ["only the blanks there are", outdent, " a|", "a|"],
    ["a tab counts as one unit", outdent, "\ta|", "a|"],
    ["over lines, each line, selection following", outdent, "  [a\n    b\nc]", "[a\n  b\nc]"],
    ["a caret inside the removed blanks stays at the line start", outdent, " | a", "|a"],
  ])("%s", (_n, key, before, after) => {
    expect(run(key, before)).toBe(after);
  });

  it.each([
    ["Enter keeps the indentation", "  if x:|", "  if x:\n  |"],
    ["and replaces a selection", "\tab[cd]", "\tab\n\t|"],
    ["no indentation, none added", "a|b", "a\n|b"],
  ])("%s", (_n, before, after) => {
    const e = parse(before);
    expect(show(newline(e.text, e.start, e.end))).toBe(after);
  });

  it("takes the indentation unit from the tab size, within reason", () => {
    expect([indentUnit(4), indentUnit(0), indentUnit(40)]).toEqual(["    ", "  ", "        "]);
  });
});
