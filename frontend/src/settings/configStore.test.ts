import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetBackendWait } from "../hooks/readiness";
import { dispatch } from "../bus/bus";
import { ConfigStore } from "./configStore";

let bridge: FakeBridge;
let version: number;
let stop: () => void;
let store: ConfigStore;

beforeEach(async () => {
  vi.useFakeTimers();
  resetBackendWait();
  version = 0;
  bridge = installFakeBridge({ health_check: () => true, get_config: () => ({ version: ++version }) });
  store = new ConfigStore();
  stop = store.start();
  await vi.advanceTimersByTimeAsync(0);
});
afterEach(() => {
  stop();
  vi.useRealTimers();
  delete window.__TAVREL__;
});

describe("settings store refresh rules", () => {
  it("loads once at start", () => {
    expect(store.loaded).toBe(true);
    expect(store.config).toEqual({ version: 1 });
    expect(bridge.count("get_config")).toBe(1);
  });

  it.each([
    ["window focus", () => window.dispatchEvent(new Event("focus"))],
    ["config:changed", () => bridge.fire("config:changed", { key: "theme" })],
    ["cloud-auth-changed", () => bridge.fire("cloud-auth-changed")],
    ["the bus's refresh", () => dispatch({ channel: "global", type: "refreshConfig" })],
  ])("%s reloads after 32 ms", async (_name, trigger) => {
    trigger();
    await vi.advanceTimersByTimeAsync(31);
    expect(bridge.count("get_config")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.count("get_config")).toBe(2);
    expect(store.config).toEqual({ version: 2 });
  });

  it("a burst of triggers loads once", async () => {
    for (let i = 0; i < 5; i++) {
      bridge.fire("config:changed");
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(20);
    }
    await vi.advanceTimersByTimeAsync(32);
    expect(bridge.count("get_config")).toBe(2);
  });

  it("a refresh message on another channel is not ours", async () => {
    dispatch({ channel: "snippet", type: "refreshConfig" });
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.count("get_config")).toBe(1);
  });

  it("concurrent loads share one call", async () => {
    const [a, b] = [store.load(), store.load()];
    await vi.advanceTimersByTimeAsync(0);
    await expect(Promise.all([a, b])).resolves.toEqual([{ version: 2 }, { version: 2 }]);
    expect(bridge.count("get_config")).toBe(2);
  });

  it("a failed load keeps the previous record", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    window.__TAVREL__ = installFakeBridge({ health_check: () => true });
    await store.load();
    expect(store.config).toEqual({ version: 1 });
    expect(error).toHaveBeenCalledWith("Failed to get config:", "command get_config is not implemented yet");
  });

  it("stops following after stop", async () => {
    stop();
    window.dispatchEvent(new Event("focus"));
    bridge.fire("config:changed");
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.count("get_config")).toBe(1);
  });
});
