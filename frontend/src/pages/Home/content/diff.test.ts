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
