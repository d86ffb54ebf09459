import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { makeTracker } from "./analytics";
import type { Config } from "../settings/configStore";

afterEach(() => {
  delete window.__TAVREL__;
});

describe("usage events", () => {
  it("are sent while allowed (and before the settings are known), never when switched off", async () => {
    const bridge = installFakeBridge({ "plugin:orvaneanalytics|track_event": () => null });
    let config: Partial<Config> | null = null;
    const tracker = makeTracker(() => config);
    await tracker.trackPageView("settings");
    config = { analyticsEnabled: true };
    await tracker.trackFeature("plugin_install", undefined, { id: "x" });
    await tracker.trackError("render");
    config = { analyticsEnabled: false };
    await tracker.trackEvent("ignored");
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { name: "page_view", props: { page: "settings" } },
      { name: "feature", props: { feature: "plugin_install", label: "", id: "x" } },
      { name: "error", props: { type: "render", message: "" } },
    ]);
  });

  it("a failed send is only logged", async () => {
    installFakeBridge({});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(makeTracker(() => null).trackEvent("x")).resolves.toBeUndefined();
    expect(warn.mock.calls[0]?.[0]).toBe("[Analytics] track_event failed:");
  });
});
