import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { App } from "../../App";
import { installFakeBridge } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { homeLibrary } from "./homeTestLibrary";

// Every drawing of the tree and of each of its rows asks for the page's
// words once: the count of those asks is the count of what was drawn.
const drawings = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../i18n/i18n", async (original) => {
  const real = await original<typeof import("../../i18n/i18n")>();
  return {
    ...real,
    useT: () => {
      drawings.count++;
      return real.useT();
    },
  };
});

const rejections = watchPages();
beforeEach(() => {
  cleanup();
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("a tree of 2,000 groups while it scrolls", () => {
  it("draws again only the rows a scroll step brings into view, not every row in view", async () => {
    const lib = homeLibrary();
    const children = lib.root.children as string[];
    for (let i = 0; i < 2_000; i++) {
      const key = `group_id_many_${i}`;
      lib.groups.set(key, { key, superKey: lib.root.key, title: `Group ${i}`, children: [] });
      children.push(key);
    }
    installFakeBridge({ ...ready, ...lib.handlers }, "main");
    window.location.hash = "#/";
    render(<App label="main" />);
    // Beside the other suites the first rows of 2,000 groups can take far
    // longer than the second a find waits by default.
    await screen.findByRole("button", { name: "Group 0" }, { timeout: 15_000 });
    await act(async () => new Promise((r) => setTimeout(r, 30)));
    const tree = document.querySelector<HTMLElement>(".tvl-group-tree-list")!;
    const drawn = () => tree.querySelectorAll("[data-group-key]").length;
    expect(drawn()).toBeGreaterThan(20);
    const perStep: number[] = [];
    // A row and a bit at each step, as a person's scroll goes.
    for (let step = 1; step <= 16; step++) {
      drawings.count = 0;
      act(() => {
        tree.scrollTop = step * 40;
        fireEvent.scroll(tree);
      });
      perStep.push(drawings.count);
    }
    expect(screen.getByRole("button", { name: "Group 20" })).toBeTruthy();
    // The rows a step brings in: at most a stepped range's worth, and far
    // fewer than the rows in view.
    expect(Math.max(...perStep)).toBeLessThan(drawn() / 2);
    expect(rejections).toEqual([]);
  }, 60_000);
});
