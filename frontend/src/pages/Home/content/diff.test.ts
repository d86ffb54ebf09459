import { describe, expect, it } from "vitest";
import { diffCounts, lineDiff, type DiffLine } from "./diff";

const marks = (lines: DiffLine[]) => lines.map((l) => (l.kind === "same" ? " " : l.kind === "added" ? "+" : "-") + l.text);

/** Both texts can be rebuilt from the script: nothing is lost or invented. */
function rebuilds(oldText: string, newText: string) {
  const lines = lineDiff(oldText, newText);
  const lines0 = (t: string) => (t === "" ? [] : t.split("\n"));
  expect(lines.filter((l) => l.kind !== "added").map((l) => l.text)).toEqual(lines0(oldText));
  expect(lines.filter((l) => l.kind !== "removed").map((l) => l.text)).toEqual(lines0(newText));
  return lines;
}

describe("line differences", () => {
  it.each([
    ["identical texts", "a\nb", "a\nb", [" a", " b"]],
    ["a line added in the middle", "a\nc", "a\nb\nc", [" a", "+b", " c"]],
    ["a line removed", "a\nb\nc", "a\nc", [" a", "-b", " c"]],
    ["a line changed", "a\nb\nc", "a\nB\nc", [" a", "-b", "+B", " c"]],
    ["from nothing", "", "x\ny", ["+x", "+y"]],
    ["to nothing", "x", "", ["-x"]],
    ["a moved line", "a\nb\nc\nd", "b\nc\na\nd", ["-a", " b", " c", "+a", " d"]],
  ])("%s", (_name, oldText, newText, expected) => {
    expect(marks(rebuilds(oldText, newText))).toEqual(expected);
  });

  it("numbers lines on each side and counts the changes", () => {
    const lines = lineDiff("one\ntwo\nthree", "zero\none\nthree\nfour");
    expect(lines).toEqual([
      { kind: "added", text: "zero", newLine: 1 },
      { kind: "same", text: "one", oldLine: 1, newLine: 2 },
      { kind: "removed", text: "two", oldLine: 2 },
      { kind: "same", text: "three", oldLine: 3, newLine: 3 },
      { kind: "added", text: "four", newLine: 4 },
    ]);
    expect(diffCounts(lines)).toEqual({ added: 2, removed: 1 });
  });

  it("treats Windows line ends as line ends", () => {
    expect(marks(lineDiff("a\r\nb", "a\nb"))).toEqual([" a", " b"]);
  });

  it("stays exact and quick on long texts with scattered changes", () => {
    const old = Array.from({ length: 5000 }, (_, i) => `line ${i}`);
    const changed = old.map((l, i) => (i % 500 === 7 ? `${l} changed` : l));
    const lines = rebuilds(old.join("\n"), changed.join("\n"));
    expect(diffCounts(lines)).toEqual({ added: 10, removed: 10 });
  });

  it("shows a wholesale rewrite of a huge text as removed then added", () => {
    const old = Array.from({ length: 3000 }, (_, i) => `a${i}`).join("\n");
    const fresh = Array.from({ length: 3000 }, (_, i) => `b${i}`).join("\n");
    const lines = rebuilds(old, fresh);
    expect(diffCounts(lines)).toEqual({ added: 3000, removed: 3000 });
  });
});

/** A changed line with its changed words in brackets, the others plain. */
const words = (line: DiffLine) => (line.parts ?? [{ text: line.text, changed: false }]).map((p) => (p.changed ? `[${p.text}]` : p.text)).join("");

describe("changed words inside changed lines", () => {
  it.each([
    ["one word replaced", "Dear Sam, thanks", "Dear Alex, thanks", ["-Dear [Sam], thanks", "+Dear [Alex], thanks"]],
    ["a word added", "call me today", "call me back today", ["-call me today", "+call me [back ]today"]],
    ["a word removed at the end", "ls -la /tmp", "ls -la", ["-ls -la[ /tmp]", "+ls -la"]],
    ["space only", "a  b", "a b", ["-a[  ]b", "+a[ ]b"]],
    ["nothing in common is a whole new line", "alpha beta", "gamma delta", ["-alpha beta", "+gamma delta"]],
    ["two changed lines pair in order", "x = 1\ny = 2", "x = 10\ny = 20", ["-x = [1]", "-y = [2]", "+x = [10]", "+y = [20]"]],
    ["an extra added line has no partner", "a b", "a c\nnew line", ["-a [b]", "+a [c]", "+new line"]],
  ])("%s", (_name, oldText, newText, expected) => {
    const lines = rebuilds(oldText, newText).filter((l) => l.kind !== "same");
    expect(lines.map((l) => (l.kind === "added" ? "+" : "-") + words(l))).toEqual(expected);
  });

  it("marks nothing on unchanged lines and keeps each line's text whole", () => {
    const lines = lineDiff("keep\nthe quick fox\nkeep too", "keep\nthe slow fox\nkeep too");
    expect(lines.filter((l) => l.kind === "same").every((l) => l.parts === undefined)).toBe(true);
    for (const line of lines.filter((l) => l.parts)) expect(line.parts!.map((p) => p.text).join("")).toBe(line.text);
  });

  it("gives up word marks on a long line rewritten throughout, but still shows the lines", () => {
    const old = Array.from({ length: 400 }, (_, i) => `w${i}`).join(" ");
    const fresh = Array.from({ length: 400 }, (_, i) => (i % 2 ? `w${i}` : `v${i}`)).join(" ");
    const lines = rebuilds(old, fresh);
    expect(lines.map((l) => l.kind)).toEqual(["removed", "added"]);
    expect(lines.every((l) => l.parts === undefined)).toBe(true);
  });
});
