import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { holdSubscriptions } from "../test/panelHarness";
import { InlineSearchController } from "./inlineSearch";

afterEach(() => {
  delete window.__TAVREL__;
});

const candidates = (...keys: string[]) => keys.map((fileKey) => ({ fileKey, title: fileKey }));

/** A started page with three candidates shown. */
function started(handlers: Parameters<typeof installFakeBridge>[0] = {}) {
  const bridge = installFakeBridge({
    inline_search_ready: () => null,
    execute_inline_search: () => null,
    exit_inline_search: () => null,
    "plugin:window|hide": () => null,
    update_inline_search_candidates: ({ keyword }) => candidates(`${keyword}-1`),
    ...handlers,
  });
  const page = new InlineSearchController();
  const stop = page.start();
  bridge.fire("inline-search:show", { keyword: "ab", candidates: candidates("a", "b", "c") });
  return { bridge, page, stop };
}

describe("inline search", () => {
  it("says it is ready only once the shell holds its subscriptions", async () => {
    const bridge = installFakeBridge({ inline_search_ready: () => null });
    const release = holdSubscriptions(bridge);
    new InlineSearchController().start();
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.listeners("inline-search:show")).toBe(1);
    expect(bridge.listeners("inline-search:key")).toBe(1);
    expect(bridge.count("inline_search_ready")).toBe(0);
    release();
    await vi.waitFor(() => expect(bridge.count("inline_search_ready")).toBe(1));
  });

  it("arrows move the selection cyclically", () => {
    const { bridge, page } = started();
    const moves: [string, number][] = [
      ["ArrowUp", 2],
      ["ArrowDown", 0],
      ["ArrowDown", 1],
      ["ArrowDown", 2],
      ["ArrowDown", 0],
    ];
    for (const [key, selected] of moves) {
      bridge.fire("inline-search:key", key);
      expect(page.state.selected).toBe(selected);
    }
    bridge.fire("inline-search:show", { keyword: "x", candidates: candidates("q", "r") });
    expect(page.state.selected).toBe(0);
  });

  it.each(["Enter", "Tab"])("%s runs the selected entry once, then hides and clears", async (key) => {
    let finish: () => void = () => {};
    const { bridge, page } = started({
      execute_inline_search: () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    });
    bridge.fire("inline-search:key", "ArrowDown");
    const first = page.forwardedKey(key);
    await page.forwardedKey(key);
    await page.forwardedKey("Enter");
    finish();
    await first;
    const runs = bridge.calls.filter((c) => c.cmd === "execute_inline_search");
    expect(runs.map((c) => c.args)).toEqual([{ fileKey: "b" }]);
    expect(bridge.count("plugin:window|hide")).toBe(1);
    expect(page.state.candidates).toEqual([]);
  });

  it("Enter with an empty list does nothing", async () => {
    const { bridge, page } = started();
    bridge.fire("inline-search:show", { keyword: "zz", candidates: [] });
    await page.forwardedKey("Enter");
    expect(bridge.count("execute_inline_search")).toBe(0);
  });

  it("a failed run keeps the list and can be tried again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let fail = true;
    const { bridge, page } = started({
      execute_inline_search: () => {
        if (fail) throw "Not found: file";
        return null;
      },
    });
    await page.forwardedKey("Enter");
    expect(page.state.error).toBe("Not found: file");
    expect(page.state.candidates).toHaveLength(3);
    expect(warn).toHaveBeenCalledWith("[InlineSearch] Execution failed:", "Not found: file");
    fail = false;
    await page.forwardedKey("Enter");
    expect(bridge.count("execute_inline_search")).toBe(2);
  });

  it("Escape ends inline search and hides the window", async () => {
    const { bridge, page } = started();
    await vi.waitFor(() => expect(bridge.count("inline_search_ready")).toBe(1));
    await page.forwardedKey("Escape");
    expect(bridge.calls.map((c) => c.cmd).slice(-2)).toEqual(["exit_inline_search", "plugin:window|hide"]);
  });

  it("typed keys edit the keyword and refresh the list", async () => {
    const { bridge, page } = started();
    await page.typedKey({ key: "Backspace" });
    expect(page.state).toMatchObject({ keyword: "a", candidates: candidates("a-1"), selected: 0 });
    await page.typedKey({ key: "é" });
    expect(page.state.keyword).toBe("aé");
    await page.typedKey({ key: "Backspace" });
    await page.typedKey({ key: "Backspace" });
    await page.typedKey({ key: "Backspace" });
    expect(page.state.keyword).toBe("");
    await page.typedKey({ key: "c", metaKey: true });
    await page.typedKey({ key: "Shift" });
    const refreshes = bridge.calls.filter((c) => c.cmd === "update_inline_search_candidates").map((c) => c.args.keyword);
    expect(refreshes).toEqual(["a", "aé", "a", ""]);
  });

  it("an older refresh answering late does not replace a newer list", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const { page } = started({
      update_inline_search_candidates: () => new Promise((resolve) => answers.push(resolve)),
    });
    const slow = page.typedKey({ key: "x" });
    const fast = page.typedKey({ key: "y" });
    answers[1]!(candidates("new"));
    await fast;
    answers[0]!(candidates("old"));
    await slow;
    expect(page.state.candidates).toEqual(candidates("new"));
    expect(page.state.keyword).toBe("abxy");
  });

  it("a failed refresh is logged and leaves the list usable", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { page } = started({ update_inline_search_candidates: () => Promise.reject("Database error: x") });
    await page.typedKey({ key: "q" });
    expect(warn).toHaveBeenCalledWith("[InlineSearch] Refresh candidates failed:", "Database error: x");
    expect(page.state.candidates).toHaveLength(3);
  });
});
