import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { deferred } from "../../test/panelHarness";
import { ClipboardHistory } from "./history";
import { entry } from "./testHistory";

const entries = Array.from({ length: 200 }, (_, i) => entry(i));
const page = (args: Record<string, unknown>) => entries.slice(Number(args.offset), Number(args.offset) + Number(args.limit));

describe("the clipboard history's next pages", () => {
  it("a page still on its way for a view left behind neither blocks the new view's next page nor joins its list", async () => {
    const held = deferred<void>();
    const bridge = installFakeBridge({
      get_clipboard_history: async (args) => {
        if (Number(args.offset) > 0) await held.promise;
        return page(args);
      },
      search_clipboard_history: page,
    });
    const history = new ClipboardHistory();
    await history.reload();
    const stale = history.loadMore();
    await history.reload({ query: "entry" });
    await history.loadMore();
    expect(bridge.calls.filter((c) => c.cmd === "search_clipboard_history").map((c) => c.args.offset)).toEqual([0, 50]);
    held.resolve();
    await stale;
    expect(history.state.items.map((i) => i.id)).toEqual(entries.slice(0, 100).map((i) => i.id));
    // One page at a time: asked twice while one is on its way, the store is asked once.
    await Promise.all([history.loadMore(), history.loadMore()]);
    expect(bridge.calls.filter((c) => c.cmd === "search_clipboard_history")).toHaveLength(3);
    expect(history.state.items).toHaveLength(150);
  });
});
