import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, NotAvailableError, CommandError, request, SHELL_UNAVAILABLE } from "./bridge";
import { installFakeBridge } from "../test/fakeBridge";

afterEach(() => {
  delete window.__TAVREL__;
});

describe("command answers", () => {
  it.each([
    ["get_usage_stats", "command get_usage_stats is not implemented yet", "get_usage_stats"],
    ["plugin:ocr|recognize", "command plugin:ocr|recognize not found", "plugin:ocr|recognize"],
  ])("%s unbound gives a typed not-available answer", async (cmd, _text, command) => {
    installFakeBridge();
    await expect(invoke(cmd)).rejects.toBeInstanceOf(NotAvailableError);
    await expect(request(cmd)).resolves.toEqual({ kind: "not-available", command });
  });

  it.each([
    // A command that ran and failed, even one that mentions "not found", stays an error.
    "Snippet not found",
    "command get_group failed: boom",
    "Command get_x not found",
    "the command plugin:a|b not found in x",
  ])("keeps the back end's text of a real failure: %s", async (text) => {
    installFakeBridge({
      get_group: () => {
        throw text;
      },
    });
    const error = (await invoke("get_group").catch((e: unknown) => e)) as CommandError;
    expect(error).toBeInstanceOf(CommandError);
    expect(error.message).toBe(text);
    await expect(request("get_group")).resolves.toEqual({ kind: "error", message: text });
  });

  it("passes arguments and answers", async () => {
    const bridge = installFakeBridge({ get_group: (args) => ({ key: args.key }) });
    await expect(request("get_group", { key: "g1" })).resolves.toEqual({ kind: "ok", value: { key: "g1" } });
    expect(bridge.calls).toEqual([{ cmd: "get_group", args: { key: "g1" } }]);
  });

  it("outside the program every call fails with the substitute's text", async () => {
    await expect(request("get_config")).resolves.toEqual({ kind: "error", message: SHELL_UNAVAILABLE });
  });
});

describe("events", () => {
  it("delivers payloads until unsubscribed", async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const stop = listen("config:changed", (p) => seen.push(p));
    await vi.waitFor(() => expect(bridge.listeners("config:changed")).toBe(1));
    bridge.fire("config:changed", { key: "theme" });
    stop();
    bridge.fire("config:changed", { key: "again" });
    expect(seen).toEqual([{ key: "theme" }]);
    expect(bridge.listeners("config:changed")).toBe(0);
  });

  it("an unsubscribe before the subscription lands leaves no handler", async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    listen("x", handler)();
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listeners("x")).toBe(0);
    bridge.fire("x", 1);
    expect(handler).not.toHaveBeenCalled();
  });
});
