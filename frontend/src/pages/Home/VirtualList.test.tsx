import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { ROW_HEIGHT } from "./rowWindow";
import { VirtualList } from "./VirtualList";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

interface Row {
  key: string;
  title: string;
}

const rowsOf = (count: number, prefix = "row") => Array.from({ length: count }, (_, i): Row => ({ key: `${prefix}_${i}`, title: `Row ${i}` }));

function list(items: readonly Row[], itemKey: (row: Row) => string, renderRow = (row: Row) => <span>{row.title}</span>) {
  return (
    <VirtualList
      className="tvl-test-list"
      label="Rows"
      items={items}
      itemKey={itemKey}
      indexOf={(key) => items.findIndex((r) => r.key === key)}
      activeKey={null}
      onActivate={() => {}}
      renderRow={renderRow}
    />
  );
}

const box = () => document.querySelector<HTMLElement>(".tvl-test-list")!;
const drawn = () => [...box().querySelectorAll("[data-snippet-key]")].map((row) => row.getAttribute("data-snippet-key"));

describe("a long virtual list while it scrolls", () => {
  it.each([10_000, 100_000])("reads the keys of the rows it draws, not of all %i rows, at each step", async (count) => {
    const items = rowsOf(count);
    const itemKey = vi.fn((row: Row) => row.key);
    render(list(items, itemKey));
    // A person scrolls the list once it shows: the rows around those in view follow its first paint.
    await act(async () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    const reads: number[] = [];
    // A person's scroll: a row and a bit at each frame, the list drawn anew
    // at every row it passes.
    for (let step = 1; step <= 20; step++) {
      itemKey.mockClear();
      act(() => {
        box().scrollTop = step * 40;
        fireEvent.scroll(box());
      });
      reads.push(itemKey.mock.calls.length);
    }
    expect(drawn()).toContain("row_20");
    expect(Math.max(...reads)).toBeLessThan(200);
  });

  it("draws only the rows in view for its first paint, and the rows a scroll brings in after that paint", async () => {
    render(list(rowsOf(1_000), (row) => row.key));
    // Not laid out here: a screenful of 24 rows in view.
    const first = drawn();
    expect(first).toEqual(rowsOf(24).map((row) => row.key));
    await act(async () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(drawn()).toEqual(rowsOf(40).map((row) => row.key));
  });

  it("draws its first screenful once, for the window's height, and keeps to the height laid out after that paint", async () => {
    // The engine tells the list's size once it has laid the page out.
    const tell: ResizeObserverCallback[] = [];
    class Observer {
      constructor(callback: ResizeObserverCallback) {
        tell.push(callback);
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    vi.stubGlobal("ResizeObserver", Observer);
    vi.stubGlobal("innerHeight", 20 * ROW_HEIGHT);
    // The list as the engine lays it out: ten rows tall in a window of twenty.
    const laidOut = { width: 300, height: 10 * ROW_HEIGHT };
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(laidOut.height);
    const drawing = vi.fn((row: Row) => <span>{row.title}</span>);
    render(list(rowsOf(1_000), (row) => row.key, drawing));
    // Measured as it mounted, the list was drawn for a guessed height, then
    // drawn and laid out again for the height found, before its first paint.
    expect(drawn()).toEqual(rowsOf(20).map((row) => row.key));
    expect(drawing).toHaveBeenCalledTimes(20);
    const entry = { borderBoxSize: [{ inlineSize: laidOut.width, blockSize: laidOut.height }], contentRect: laidOut } as unknown as ResizeObserverEntry;
    act(() => tell.forEach((callback) => callback([entry], {} as ResizeObserver)));
    await act(async () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    // Ten rows in view and the eight on each side a scroll brings in.
    expect(drawn()).toEqual(rowsOf(26).map((row) => row.key));
  });

  it("draws the new rows' keys when rows as many as before replace them", () => {
    const itemKey = (row: Row) => row.key;
    const { rerender } = render(list(rowsOf(1_000, "old"), itemKey));
    act(() => {
      box().scrollTop = 100 * ROW_HEIGHT;
      fireEvent.scroll(box());
    });
    expect(drawn()).toContain("old_100");
    rerender(list(rowsOf(1_000, "new"), itemKey));
    expect(drawn()).toContain("new_100");
    expect(drawn().filter((key) => key!.startsWith("old_"))).toEqual([]);
  });
});
