// Line differences between two texts, for comparing a saved version with
// the content being edited, and inside a changed line the words that changed.
import { diffArrays, diffWordsWithSpace } from "diff";

export type DiffKind = "same" | "added" | "removed";

/** A run of a changed line's text; `changed` marks the words that differ from its counterpart. */
export interface DiffPart {
  text: string;
  changed: boolean;
}

export interface DiffLine {
  kind: DiffKind;
  text: string;
  /** Line number in the old text (same and removed lines). */
  oldLine?: number;
  /** Line number in the new text (same and added lines). */
  newLine?: number;
  /**
   * For a removed or added line that replaced a line of the other side, its
   * text in runs with the changed words marked; absent when the whole line
   * is new, or the two lines have no word in common.
   */
  parts?: DiffPart[];
}

/** Texts longer than this many differing lines are shown as a whole replacement. */
const MAX_EDIT_DISTANCE = 1000;
/** Lines longer than this are not compared word by word: the cost grows with the square of their differences. */
const MAX_WORD_EDITS = 200;

function splitLines(text: string): string[] {
  return text === "" ? [] : text.replace(/\r\n?/g, "\n").split("\n");
}

/**
 * The shortest edit script between the lines of two texts, as the list of
 * kept, removed and added lines in order, removed lines before the added
 * ones that replace them. Past `MAX_EDIT_DISTANCE` edits the texts are given
 * as removed then added, which keeps a huge change cheap to show.
 */
export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const changes = diffArrays(a, b, { maxEditLength: MAX_EDIT_DISTANCE }) ?? [
    { value: a, removed: true, added: false, count: a.length },
    { value: b, removed: false, added: true, count: b.length },
  ];
  const out: DiffLine[] = [];
  let oldLine = 1;
  let newLine = 1;
  let removedRun: DiffLine[] = [];
  for (const change of changes) {
    if (change.removed) {
      removedRun = change.value.map((text) => ({ kind: "removed", text, oldLine: oldLine++ }));
      out.push(...removedRun);
    } else if (change.added) {
      const added = change.value.map((text): DiffLine => ({ kind: "added", text, newLine: newLine++ }));
      out.push(...added);
      markWords(removedRun, added);
      removedRun = [];
    } else {
      for (const text of change.value) out.push({ kind: "same", text, oldLine: oldLine++, newLine: newLine++ });
      removedRun = [];
    }
  }
  return out;
}

/** Pairs the removed lines of a changed block with the added ones in order and marks the words each pair differs in. */
function markWords(removed: DiffLine[], added: DiffLine[]): void {
  const pairs = Math.min(removed.length, added.length);
  for (let i = 0; i < pairs; i++) {
    const before = removed[i]!;
    const after = added[i]!;
    const words = diffWordsWithSpace(before.text, after.text, { maxEditLength: MAX_WORD_EDITS });
    // Two lines that share no word are a new line in place of an old one:
    // marking every word of both would only repeat the line's own colour.
    if (!words?.some((w) => !w.added && !w.removed && w.value.trim() !== "")) continue;
    before.parts = words.filter((w) => !w.added).map((w) => ({ text: w.value, changed: w.removed }));
    after.parts = words.filter((w) => !w.removed).map((w) => ({ text: w.value, changed: w.added }));
  }
}

/** How many lines were added and removed. */
export function diffCounts(lines: readonly DiffLine[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.kind === "added") added++;
    else if (line.kind === "removed") removed++;
  }
  return { added, removed };
}
