// Line differences between two texts, for comparing a saved version with
// the content being edited.

export type DiffKind = "same" | "added" | "removed";

export interface DiffLine {
  kind: DiffKind;
  text: string;
  /** Line number in the old text (same and removed lines). */
  oldLine?: number;
  /** Line number in the new text (same and added lines). */
  newLine?: number;
}

/** Texts longer than this many differing lines are shown as a whole replacement. */
const MAX_EDIT_DISTANCE = 1000;

function splitLines(text: string): string[] {
  return text === "" ? [] : text.replace(/\r\n?/g, "\n").split("\n");
}

/**
 * The shortest edit script (Myers) between the line lists `a` and `b`, as
 * the list of kept, removed and added lines in order. Identical lines at
 * either end are matched first; past `MAX_EDIT_DISTANCE` edits the middle
 * is given as removed then added, which keeps a huge change cheap to show.
 */
export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const out: DiffLine[] = [];
  for (let i = 0; i < head; i++) out.push({ kind: "same", text: a[i]!, oldLine: i + 1, newLine: i + 1 });
  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  for (const step of middle(midA, midB)) {
    if (step.kind === "same") out.push({ ...step, oldLine: head + step.oldLine! + 1, newLine: head + step.newLine! + 1 });
    else if (step.kind === "removed") out.push({ ...step, oldLine: head + step.oldLine! + 1 });
    else out.push({ ...step, newLine: head + step.newLine! + 1 });
  }
  for (let i = tail; i > 0; i--) {
    out.push({ kind: "same", text: a[a.length - i]!, oldLine: a.length - i + 1, newLine: b.length - i + 1 });
  }
  return out;
}

/** The edit script of two line lists with no common first or last line; line numbers count from 0. */
function middle(a: string[], b: string[]): DiffLine[] {
  const n = a.length;
  const m = b.length;
  const replaced = () => [
    ...a.map((text, i): DiffLine => ({ kind: "removed", text, oldLine: i })),
    ...b.map((text, j): DiffLine => ({ kind: "added", text, newLine: j })),
  ];
  if (n === 0 || m === 0) return replaced();
  const max = Math.min(n + m, MAX_EDIT_DISTANCE);
  const offset = max + 1;
  let v = new Int32Array(2 * max + 3);
  // Only diagonals -d..d matter after d edits: each saved frontier keeps just
  // those, so memory grows with the square of the edit count, not the texts.
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice(offset - d - 1, offset + d + 2));
    const next = v.slice();
    for (let k = -d; k <= d; k += 2) {
      let x: number;
      if (k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!)) x = v[offset + k + 1]!;
      else x = v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      next[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    v = next;
  }
  if (found < 0) return replaced();

  // Walk back through the saved frontiers to recover the path.
  const steps: DiffLine[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const saved = trace[d]!;
    const at = (k: number) => saved[k + d + 1]!;
    const k = x - y;
    const fromAbove = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = fromAbove ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      x--;
      y--;
      steps.push({ kind: "same", text: a[x]!, oldLine: x, newLine: y });
    }
    if (fromAbove) {
      y--;
      steps.push({ kind: "added", text: b[y]!, newLine: y });
    } else {
      x--;
      steps.push({ kind: "removed", text: a[x]!, oldLine: x });
    }
  }
  while (x > 0 && y > 0) {
    x--;
    y--;
    steps.push({ kind: "same", text: a[x]!, oldLine: x, newLine: y });
  }
  return steps.reverse();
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
