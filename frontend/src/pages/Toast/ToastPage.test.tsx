import { afterEach, describe, expect, it } from "vitest";
import { screen } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPanel } from "../../test/panelHarness";
import { countDown, followToast, POLL_LIMIT_MS, POLL_MS } from "./ToastPage";

const rejections = watchPages();
afterEach(() => {
  delete window.__TAVREL__;
});

/** A clock the test owns: every wait is recorded and returns at once. */
function clock() {
  const waits: number[] = [];
  return { waits, wait: async (ms: number) => void waits.push(ms) };
}

describe("the toast", () => {
  it("polls until the plug-in says success, shows it, fades out and closes its window", async () => {
    const states = [null, { status: "loading", action: "copy" }, { status: "success", action: "copy" }];
    const bridge = installFakeBridge({
      "plugin:toast-window|get_toast_state": () => states.shift() ?? null,
      "plugin:window|close": () => null,
    });
    const phases: string[] = [];
    const { waits, wait } = clock();
    await followToast((p) => phases.push(p), () => true, wait);
    expect(phases).toEqual(["success", "fading"]);
    expect(waits).toEqual([100, 100, 800, 800]);
    expect(bridge.count("plugin:toast-window|get_toast_state")).toBe(3);
    expect(bridge.calls.at(-1)!.cmd).toBe("plugin:window|close");
  });

  it("gives up after 20 seconds of polling and closes anyway", async () => {
    const bridge = installFakeBridge({
      "plugin:toast-window|get_toast_state": () => ({ status: "loading", action: "copy" }),
      "plugin:window|close": () => null,
    });
    const { wait } = clock();
    await followToast(() => {}, () => true, wait);
    expect(bridge.count("plugin:toast-window|get_toast_state")).toBe(POLL_LIMIT_MS / POLL_MS);
    expect(bridge.calls.at(-1)!.cmd).toBe("plugin:window|close");
  });

  it("counts down from 3 before the delayed capture", async () => {
    const bridge = installFakeBridge({ "plugin:window|close": () => null, tray_delayed_capture_after_countdown: () => null });
    const ticks: number[] = [];
    const { wait } = clock();
    await countDown((n) => ticks.push(n), () => true, wait);
    expect(ticks).toEqual([3, 2, 1]);
    expect(bridge.calls.at(-1)!.cmd).toBe("tray_delayed_capture_after_countdown");
  });

  it("starts afresh on the next show in the same window, with that show's action", async () => {
    const bridge = await openPanel(
      "#/toast?action=copy&show=1",
      "toast",
      { "plugin:toast-window|get_toast_state": () => ({ status: "loading", action: "copy" }), "plugin:window|close": () => null },
      "plugin:toast-window|get_toast_state",
    );
    expect(await screen.findByText("Working…")).toBeTruthy();
    bridge.calls.length = 0;
    window.location.hash = "#/toast?action=screenshot_delay&show=2";
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    expect(await screen.findByText("Capture in 3")).toBeTruthy();
    expect(bridge.count("plugin:toast-window|get_toast_state")).toBe(0);
    expect(rejections).toEqual([]);
  });

  it("shows its not-available state when the plug-in is not in this build", async () => {
    await openPanel("#/toast?action=copy", "toast", {}, "plugin:toast-window|get_toast_state");
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("plugin:toast-window|get_toast_state");
    expect(rejections).toEqual([]);
  });
});
