import { describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { App, startSetupWait } from "../../App";
import { preloadPage } from "../../routes/Router";
import { installFakeBridge } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { runEarlyCalls, settle } from "../../test/earlyCalls";
import { entry } from "./testHistory";

// What the document looked like as the panel's first list was laid out (the
// layout its first paint shows), read where the page marks that step.
const atFirstLayout = vi.hoisted(() => [] as { theme: string | null; mode: string | null; background: string }[]);
vi.mock("../../perf/timeline", async (original) => ({
  ...(await original<typeof import("../../perf/timeline")>()),
  markStep: (name: string) => {
    if (name !== "list-laid-out") return;
    const body = document.body;
    atFirstLayout.push({ theme: body.getAttribute("data-ui-theme"), mode: body.getAttribute("theme-mode"), background: body.style.background });
  },
}));

const rejections = watchPages();

describe("the clipboard panel's first layout", () => {
  it("is made in the stored theme, so the first paint shows the panel in its own colours", async () => {
    localStorage.setItem("theme", JSON.stringify("dark"));
    try {
      const items = [entry(1), entry(2)];
      installFakeBridge({ ...ready, get_clipboard_history: ({ offset }) => (Number(offset) === 0 ? items : []), get_clipboard_config: () => ({}) }, "clipboard");
      // As the program opens the window: its early calls answered and the
      // page's script in before the first render, which then holds the
      // whole page in one commit.
      window.location.hash = "#/clipboard";
      runEarlyCalls();
      await settle();
      startSetupWait();
      preloadPage("/clipboard");
      await import("./ClipboardPage");
      await settle();
      render(<App label="clipboard" />);
      await vi.waitFor(() => expect(atFirstLayout).toHaveLength(1), { timeout: 20_000 });
      expect(atFirstLayout[0]).toEqual({ theme: "dark", mode: "dark", background: "rgb(28, 28, 30)" });
      expect(rejections).toEqual([]);
    } finally {
      localStorage.removeItem("theme");
    }
  });
});
