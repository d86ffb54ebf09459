import { describe, expect, it, vi } from "vitest";
import { canRedo, canUndo, clearAll, commit, current, emptyHistory, eraseAt, meaningful, nextNumber, paintShapes, redo, undo, type Shape } from "./annotations";

const shape = (tool: Shape["tool"], points: [number, number][], extra: Partial<Shape> = {}): Shape => ({
  id: Math.random(),
  tool,
  color: "#ff0000",
  width: 2,
  points: points.map(([x, y]) => ({ x, y })),
  ...extra,
});

describe("drawings over a capture", () => {
  it("undo and redo walk the history; a new shape after an undo drops what was undone; clearing can be undone", () => {
    const a = shape("rectangle", [[0, 0], [10, 10]]);
    const b = shape("line", [[0, 0], [20, 0]]);
    let h = commit(commit(emptyHistory(), [a]), [a, b]);
    expect(canRedo(h)).toBe(false);
    h = undo(h);
    expect(current(h)).toEqual([a]);
    expect(canRedo(h)).toBe(true);
    const c = shape("pen", [[1, 1], [5, 5], [9, 2]]);
    h = commit(h, [a, c]);
    expect(canRedo(h)).toBe(false);
    expect(current(redo(h))).toEqual([a, c]);
    h = clearAll(h);
    expect(current(h)).toEqual([]);
    expect(current(undo(h))).toEqual([a, c]);
    expect(clearAll(emptyHistory())).toEqual(emptyHistory());
    expect(canUndo(undo(undo(undo(undo(h)))))).toBe(false);
  });

  it("numbers markers on from the highest, and the eraser takes the top-most shape under it", () => {
    const low = shape("rectangle", [[0, 0], [100, 100]]);
    const high = shape("number", [[50, 50]], { n: 4 });
    expect(nextNumber([])).toBe(1);
    expect(nextNumber([low, high])).toBe(5);
    expect(eraseAt([low, high], { x: 52, y: 48 })).toEqual([low]);
    expect(eraseAt([low, high], { x: 90, y: 90 })).toEqual([high]);
    expect(eraseAt([low, high], { x: 300, y: 300 })).toBeNull();
  });

  it.each([
    [shape("rectangle", [[5, 5], [6, 6]]), false],
    [shape("rectangle", [[5, 5], [40, 6]]), true],
    [shape("number", [[5, 5]], { n: 1 }), true],
    [shape("text", [[5, 5]], { text: "  " }), false],
    [shape("text", [[5, 5]], { text: "note" }), true],
  ])("%# a shape is kept: %s", (s, kept) => {
    expect(meaningful(s)).toBe(kept);
  });

  it("paints shapes at the picture's origin and scale", () => {
    const calls: string[] = [];
    const record = (name: string) => vi.fn((...args: unknown[]) => void calls.push(`${name}(${args.join(",")})`));
    const context = {
      save: vi.fn(),
      restore: vi.fn(),
      strokeRect: record("strokeRect"),
      fillRect: record("fillRect"),
      beginPath: vi.fn(),
      moveTo: record("moveTo"),
      lineTo: record("lineTo"),
      stroke: vi.fn(),
      fillText: record("fillText"),
    } as unknown as CanvasRenderingContext2D;
    paintShapes(context, [shape("rectangle", [[110, 220], [130, 200]]), shape("highlight", [[100, 200], [110, 210]]), shape("line", [[100, 200], [150, 200]])], { x: 100, y: 200 }, 2);
    expect(calls).toEqual(["strokeRect(20,0,40,40)", "fillRect(0,0,20,20)", "moveTo(0,0)", "lineTo(100,0)"]);
  });
});
