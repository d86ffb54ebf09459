import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { forwardConsole, formatArgs, rejectionText, uncaughtText } from "./console";

afterEach(() => {
  delete window.__TAVREL__;
});

describe("console and crash log", () => {
  it("formats arguments as one line", () => {
    const error = new TypeError("bad");
    expect(formatArgs(["a", 1, { b: true }, error, null])).toBe('a 1 {"b":true} TypeError: bad null');
  });

  it.each([
    ["boom", "Error: boom\n at f", "[window.onerror] Error: boom\n at f"],
    ["boom", "at f", "[window.onerror] boom\nat f"],
    ["ResizeObserver loop completed with undelivered notifications.", undefined, null],
  ])("uncaught %s", (message, stack, text) => {
    expect(uncaughtText(message, stack)).toBe(text);
  });

  it.each([
    ["plain", "[unhandledrejection] plain"],
    [{ code: 1 }, '[unhandledrejection] {"code":1}'],
    ["request cancelation", null],
  ])("rejection %j", (reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });

  it("forwards lines once, and never a line already forwarded", async () => {
    const bridge = installFakeBridge({ "plugin:log|log": () => null });
    const saved = { ...console };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    try {
      forwardConsole();
      console.warn("careful", 2);
      console.info("[orvane-log] looped");
    } finally {
      Object.assign(console, saved);
    }
    await vi.waitFor(() => expect(bridge.calls).toHaveLength(1));
    expect(bridge.calls[0]).toEqual({ cmd: "plugin:log|log", args: { level: 4, message: "[orvane-log] careful 2" } });
  });
});
