import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { startPageTimeline } from "../../perf/timeline";
import { openPanel } from "../../test/panelHarness";
import { watchPages } from "../../test/pageHarness";
import { entry } from "./testHistory";

const rejections = watchPages();

const marked = (name: string) => performance.getEntriesByName(`tvl:${name}`, "mark").map((m) => m.startTime);

describe("the clipboard panel's steps to its first paint, when a measurement was asked for", () => {
  it("say when its first list was committed and when the engine had laid it out, once", async () => {
    // Frames never come: the measurement waits, and only the steps are looked at.
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    window.__TAVREL__ = Object.assign(
      { invoke: vi.fn(), listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn() },
      { pageTimeline: `{"first":".tvl-clipboard-list [data-clipboard-id]","window":"clipboard"}` },
    );
    startPageTimeline("clipboard");
    let items = Array.from({ length: 3 }, (_, i) => entry(i));
    const handlers = {
      get_clipboard_history: ({ offset }: Record<string, unknown>) => (Number(offset) === 0 ? items : []),
      search_clipboard_history: () => [],
      get_clipboard_config: () => ({}),
    };
    await openPanel("#/clipboard", "clipboard", handlers, "get_clipboard_history");
    await vi.waitFor(() => expect(document.querySelectorAll("[data-clipboard-id]").length).toBe(3));
    const [committed, laidOut] = [marked("list-committed"), marked("list-laid-out")];
    expect(committed).toHaveLength(1);
    expect(laidOut).toHaveLength(1);
    expect(committed[0]!).toBeLessThanOrEqual(laidOut[0]!);

    // A list shown again later (after an empty search) is not the first paint's.
    const search = screen.getByRole("searchbox");
    await act(async () => {
      fireEvent.change(search, { target: { value: "nothing" } });
    });
    await screen.findByText("No entry matches.");
    items = Array.from({ length: 3 }, (_, i) => entry(i + 10));
    await act(async () => {
      fireEvent.change(search, { target: { value: "" } });
    });
    await vi.waitFor(() => expect(document.querySelectorAll("[data-clipboard-id]").length).toBe(3));
    expect(marked("list-committed")).toEqual(committed);
    expect(marked("list-laid-out")).toEqual(laidOut);
    expect(rejections).toEqual([]);
  });
});
