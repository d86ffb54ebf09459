import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { resetBackendWait, waitForBackend, waitForSetup } from "./readiness";

beforeEach(() => {
  vi.useFakeTimers();
  resetBackendWait();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVREL__;
});

describe("readiness gate", () => {
  it("polls until ready, 50 ms apart", async () => {
    let polls = 0;
    installFakeBridge({ get_setup_status: () => ({ backendReady: ++polls >= 3 }) });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const done = waitForSetup();
    await vi.advanceTimersByTimeAsync(99);
    expect(polls).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toBe(3);
    expect(info).toHaveBeenCalledWith("[Setup] Backend ready (attempt 3)");
  });

  it("gives up after 20 polls and renders anyway", async () => {
    const bridge = installFakeBridge({ get_setup_status: () => ({ backendReady: false }) });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const done = waitForSetup();
    await vi.advanceTimersByTimeAsync(19 * 50);
    await expect(done).resolves.toBe(20);
    expect(bridge.count("get_setup_status")).toBe(20);
    expect(warn).toHaveBeenCalledWith("[Setup] Polling timeout, forcing ready...");
  });

  it("a refusing back end counts as not ready", async () => {
    installFakeBridge();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const done = waitForSetup();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(done).resolves.toBe(20);
  });
});

describe("back-end wait", () => {
  it("retries health_check with growing pauses, shared by every caller", async () => {
    let tries = 0;
    const bridge = installFakeBridge({
      health_check: () => {
        if (++tries < 3) throw "not yet";
        return true;
      },
    });
    const a = waitForBackend();
    const b = waitForBackend();
    await vi.advanceTimersByTimeAsync(50 + 99);
    expect(tries).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(Promise.all([a, b])).resolves.toEqual([true, true]);
    expect(bridge.count("health_check")).toBe(3);
  });

  it("gives up after ten failures", async () => {
    const bridge = installFakeBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const done = waitForBackend();
    // 50 × (1 + … + 9) ms of pauses between ten tries.
    await vi.advanceTimersByTimeAsync(2250);
    await expect(done).resolves.toBe(false);
    expect(bridge.count("health_check")).toBe(10);
  });
});
