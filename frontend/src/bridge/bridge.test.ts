import { afterEach, describe, expect, it, vi } from "vitest";
import { earlyKey, earlyValue, invoke, listen, NotAvailableError, CommandError, request, SHELL_UNAVAILABLE, type EarlyCall, type UntypedCommand } from "./bridge";
import { installFakeBridge } from "../test/fakeBridge";

afterEach(() => {
  delete window.__TAVREL__;
  delete window.__TAVREL_EARLY__;
});

describe("command answers", () => {
  it.each([
    ["get_usage_stats", "command get_usage_stats is not implemented yet", "get_usage_stats"],
    ["plugin:ocr|recognize", "command plugin:ocr|recognize not found", "plugin:ocr|recognize"],
  ])("%s unbound gives a typed not-available answer", async (cmd, _text, command) => {
    installFakeBridge();
    // Names the page cannot write: the bridge must still tell what came back.
    await expect(invoke(cmd as UntypedCommand)).rejects.toBeInstanceOf(NotAvailableError);
    await expect(request(cmd as UntypedCommand)).resolves.toEqual({ kind: "not-available", command });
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
    const error = (await invoke("get_group", { key: "g1" }).catch((e: unknown) => e)) as CommandError;
    expect(error).toBeInstanceOf(CommandError);
    expect(error.message).toBe(text);
    await expect(request("get_group", { key: "g1" })).resolves.toEqual({ kind: "error", message: text });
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

describe("calls made as the page started", () => {
  /** An early call whose answer is `answer` (a rejection for an Error), settled once `settled`. */
  function early(cmd: string, args: Record<string, unknown>, answer: unknown, settled = true): EarlyCall {
    const call: EarlyCall = {
      answer: answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer),
      settled: false,
      value: null,
    };
    call.answer.catch(() => {});
    if (settled && !(answer instanceof Error)) Object.assign(call, { settled: true, value: answer });
    window.__TAVREL_EARLY__ = { ...window.__TAVREL_EARLY__, [earlyKey(cmd, args)]: call };
    return call;
  }

  it("answer the same call once; a call with other arguments, and the next one, reach the shell", async () => {
    const bridge = installFakeBridge({ get_clipboard_history: (args) => ["from the shell", args.offset] });
    early("get_clipboard_history", { limit: 50, offset: 0 }, ["early"]);
    await expect(invoke("get_clipboard_history", { limit: 50, offset: 50 })).resolves.toEqual(["from the shell", 50]);
    await expect(invoke("get_clipboard_history", { limit: 50, offset: 0 })).resolves.toEqual(["early"]);
    await expect(invoke("get_clipboard_history", { limit: 50, offset: 0 })).resolves.toEqual(["from the shell", 0]);
    expect(bridge.calls.map((c) => c.args.offset)).toEqual([50, 0]);
  });

  it("a call without arguments takes the early one made with none", async () => {
    const bridge = installFakeBridge({ get_setup_status: () => ({ backendReady: false }) });
    early("get_setup_status", {}, { backendReady: true });
    await expect(invoke("get_setup_status")).resolves.toEqual({ backendReady: true });
    expect(bridge.count("get_setup_status")).toBe(0);
  });

  it.each([
    ["command get_usage_stats is not implemented yet", NotAvailableError],
    ["the store is not open yet", CommandError],
  ])("a refused early call gives the typed error of its text: %s", async (text, type) => {
    installFakeBridge();
    early("get_usage_stats", {}, new Error(text));
    const error = await invoke("get_usage_stats").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    expect((error as Error).message).toBe(text);
  });

  it("say what came only once it came, and leave it to the call that takes it", async () => {
    installFakeBridge();
    early("get_setup_status", {}, { backendReady: true }, false);
    expect(earlyValue("get_setup_status")).toBeNull();
    early("get_setup_status", {}, { backendReady: true });
    expect(earlyValue("get_setup_status")).toEqual({ value: { backendReady: true } });
    expect(earlyValue("get_setup_status")).toEqual({ value: { backendReady: true } });
    await invoke("get_setup_status");
    expect(earlyValue("get_setup_status")).toBeNull();
    expect(earlyValue("get_clipboard_history", { limit: 50 })).toBeNull();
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
