import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { holdSubscriptions } from "../test/panelHarness";
import {
  FillInController,
  appendDictation,
  canRun,
  fieldsOf,
  formKey,
  formatDate,
  parseIsoTime,
  renderPreview,
  submittedVariables,
  type FillInVariable,
} from "./fillin";

afterEach(() => {
  delete window.__TAVREL__;
});

const NOW = new Date(2026, 11, 18, 9, 30, 0);
const v = (varType: string, name: string, extra: Partial<FillInVariable> = {}): FillInVariable => ({ varType, name, ...extra });

describe("fill-in fields", () => {
  it("one field per kind and name, each with its first value", () => {
    const fields = fieldsOf(
      [
        v("text", "who", { default: "Ann" }),
        v("date", "today"),
        v("area", "body"),
        v("text", "who", { default: "ignored" }),
        v("menu", "size", { options: ["S", "M"] }),
        v("menu", "tone", { default: "warm", options: ["cold", "warm"] }),
        v("check", "ps", { default: "P.S.", isCheck: true }),
        v("check", "cc", { default: "CC" }),
        v("switch", "sw", { default: "b", options: ["a", "b"] }),
        v("note", "n"),
        v("cursor", "var_40"),
      ],
      NOW,
    );
    expect(fields).toEqual([
      { kind: "text", name: "who", text: "Ann" },
      { kind: "area", name: "body", text: "" },
      { kind: "menu", name: "size", choice: "S", options: ["S", "M"] },
      { kind: "menu", name: "tone", choice: "warm", options: ["cold", "warm"] },
      { kind: "check", name: "ps", checked: true, label: "P.S." },
      { kind: "check", name: "cc", checked: false, label: "CC" },
      { kind: "switch", name: "sw", choice: "b", options: ["a", "b"] },
      { kind: "note", name: "n", text: "" },
    ]);
  });

  it.each([
    ["default as a date", { default: "2025-03-04" }, new Date("2025-03-04").getTime()],
    ["default as a time with zone", { default: "2025-03-04T05:06:07Z" }, Date.UTC(2025, 2, 4, 5, 6, 7)],
    ["value when the default is not ISO", { default: "tomorrow", value: "2024-01-02T03:04:05+02:00" }, Date.UTC(2024, 0, 2, 1, 4, 5)],
    ["now when neither is ISO", { default: "03/04/2025", value: "" }, NOW.getTime()],
    ["now without either", {}, NOW.getTime()],
    ["now for an impossible date", { default: "2025-13-45" }, NOW.getTime()],
  ])("date picker: %s", (_name, extra, time) => {
    const [field] = fieldsOf([v("datePicker", "d", extra)], NOW);
    if (field?.kind !== "datePicker") throw new Error("not a date picker");
    expect(field.format).toBe("YYYY-MM-DD");
    expect(field.date.getTime()).toBe(time);
  });

  it("parses only ISO 8601 times", () => {
    expect(parseIsoTime("2025-03-04 10:20")).not.toBeNull();
    expect(parseIsoTime("Mar 4 2025")).toBeNull();
    expect(parseIsoTime(null)).toBeNull();
  });

  it("formats date pickers with their format", () => {
    const date = new Date(2026, 0, 5, 14, 7, 9);
    expect(formatDate(date, "YYYY-MM-DD HH:mm:ss")).toBe("2026-01-05 14:07:09");
    expect(formatDate(date, "dddd, MMMM D, YY h:m A [at] a")).toBe("Monday, January 5, 26 2:7 PM at pm");
    expect(formatDate(new Date(2026, 0, 5, 0, 0), "hh A")).toBe("12 AM");
  });
});

describe("dictation into the form", () => {
  const fields = fieldsOf([v("check", "c"), v("text", "a", { default: "full" }), v("note", "b"), v("area", "z")], NOW);
  it("goes to the first empty text, area or note field", () => {
    expect(appendDictation(fields, "hello").map((f) => ("text" in f ? f.text : null))).toEqual([null, "full", "hello", ""]);
  });
  it("is appended to the first such field when none is empty", () => {
    const full = fieldsOf([v("text", "a", { default: "x " }), v("area", "b", { default: "y" })], NOW);
    expect(appendDictation(full, "more").map((f) => ("text" in f ? f.text : null))).toEqual(["x more", "y"]);
  });
  it("changes nothing without such a field", () => {
    const none = fieldsOf([v("check", "c"), v("menu", "m", { options: ["a"] })], NOW);
    expect(appendDictation(none, "words")).toEqual(none);
  });
});

describe("the form's keys and run button", () => {
  it.each([
    [{ key: "Enter", metaKey: true }, "submit"],
    [{ key: "Enter", ctrlKey: true }, "submit"],
    [{ key: "Enter" }, null],
    [{ key: "Escape" }, "cancel"],
  ])("%j → %s", (event, action) => {
    expect(formKey(event)).toBe(action);
  });

  it("runs the code languages and the custom runtimes only", () => {
    expect(["shell", "applescript", "js", "python", "powershell"].every((env) => canRun(env, []))).toBe(true);
    expect(canRun("plain", [])).toBe(false);
    expect(canRun("deno", [{ id: "rt1", name: "deno" }])).toBe(true);
  });
});

describe("the fill-in page", () => {
  const request = {
    requestId: "r1",
    content: "Hi %filltext&name=who% %fillcheck&name=ps&default=PS%",
    env: "plain",
    variables: [v("text", "who", { default: "you" }), v("check", "ps", { default: "PS" }), v("text", "who"), v("datePicker", "d", { default: "2026-02-03", format: "DD/MM/YYYY" })],
  };

  function page(handlers: Parameters<typeof installFakeBridge>[0] = {}) {
    const bridge = installFakeBridge({
      fillin_window_ready: () => null,
      submit_fillin: () => null,
      submit_fillin_copy_only: () => null,
      cancel_fillin: () => null,
      "plugin:window|hide": () => null,
      set_fillin_stay_open_on_blur: () => null,
      ...handlers,
    });
    const controller = new FillInController(() => {}, () => NOW);
    controller.start(undefined);
    return { bridge, controller };
  }

  it("announces it is ready only once the shell holds its subscriptions", async () => {
    const bridge = installFakeBridge({ fillin_window_ready: () => null });
    const release = holdSubscriptions(bridge);
    new FillInController().start(undefined);
    await new Promise((r) => setTimeout(r, 20));
    expect(["fillin-request", "fillin-request-copy-only", "voice:fillin-text"].map((e) => bridge.listeners(e))).toEqual([1, 1, 1]);
    expect(bridge.calls).toEqual([]);
    release();
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toEqual(["fillin_window_ready"]));
  });

  it("logs a failed ready call with its tag", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({});
    new FillInController().start(true);
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[FillIn] Failed to notify ready:", "command fillin_window_ready is not implemented yet"));
  });

  it("submits every token with its field's value, then clears", async () => {
    const { bridge, controller } = page();
    bridge.fire("fillin-request", request);
    controller.update("who", "text", { text: "Bo" });
    bridge.fire("voice:fillin-text", { text: " later" });
    await controller.submit();
    expect(bridge.calls.find((c) => c.cmd === "submit_fillin")!.args).toEqual({
      requestId: "r1",
      variables: [
        { varType: "text", name: "who", default: "you", value: "Bo later" },
        { varType: "check", name: "ps", default: "PS", isCheck: false },
        { varType: "text", name: "who", value: "Bo later" },
        { varType: "datePicker", name: "d", default: "2026-02-03", format: "DD/MM/YYYY", value: "03/02/2026" },
      ],
    });
    expect(controller.state.request).toBeNull();
  });

  it("answers a copy-only request with the copy-only command", async () => {
    const { bridge, controller } = page();
    bridge.fire("fillin-request-copy-only", request);
    await controller.submit();
    expect(bridge.count("submit_fillin_copy_only")).toBe(1);
    expect(bridge.count("submit_fillin")).toBe(0);
  });

  it("a failed submit keeps the form and shows the error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge, controller } = page({ submit_fillin: () => Promise.reject("no pending request") });
    bridge.fire("fillin-request", request);
    await controller.submit();
    expect(controller.state.request?.requestId).toBe("r1");
    expect(controller.state.error).toBe("no pending request");
    expect(error).toHaveBeenCalledWith("[FillIn] Submit error:", "no pending request");
  });

  it("cancel answers the request, or just hides without one", async () => {
    const { bridge, controller } = page();
    await controller.cancel();
    expect(bridge.count("plugin:window|hide")).toBe(1);
    bridge.fire("fillin-request", request);
    await controller.cancel();
    expect(bridge.calls.at(-1)).toEqual({ cmd: "cancel_fillin", args: { requestId: "r1" } });
    expect(controller.state.fields).toEqual([]);
  });

  it("the pin goes back when the setting cannot be stored", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { controller } = page({ set_fillin_stay_open_on_blur: () => Promise.reject("Database error") });
    expect(controller.state.stayOpen).toBe(true);
    await controller.togglePin();
    expect(controller.state.stayOpen).toBe(true);
  });

  it("a failed code run shows its error in place of the output", async () => {
    const { bridge, controller } = page({ "plugin:code|run_code": () => Promise.reject("python3: not found") });
    await vi.waitFor(() => expect(bridge.count("fillin_window_ready")).toBe(1));
    bridge.fire("fillin-request", { ...request, env: "python" });
    await controller.runCode("print(1)", []);
    expect(controller.state.output).toBe("python3: not found");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "plugin:code|run_code", args: { env: "python", content: "print(1)", customRuntimes: [] } });
  });
});

describe("submitted variables", () => {
  it("leave tokens the form does not ask for unchanged", () => {
    const variables = [v("date", "today", { default: "x" }), v("cv", "var_3")];
    expect(submittedVariables(variables, fieldsOf(variables, NOW))).toEqual(variables);
  });
});

describe("the live preview", () => {
  const raw = (kind: string, name: string, rest = "") => `%fill${kind}&name=${name}${rest}%`;
  it.each<[string, string, FillInVariable[], string]>([
    ["text values in place of their tokens", `Hi ${raw("text", "a")} and ${raw("text", "a")}!`, [v("text", "a", { raw: raw("text", "a"), default: "$1 & $&" })], "Hi $1 & $& and $1 & $&!"],
    ["a checked box gives its label, an unchecked one nothing", `${raw("check", "x", "&default=P.S.")}|${raw("check", "y", "&default=CC")}`, [v("check", "x", { raw: raw("check", "x", "&default=P.S."), default: "P.S.", isCheck: true }), v("check", "y", { raw: raw("check", "y", "&default=CC"), default: "CC" })], "P.S.|"],
    ["a token inside a longer one is not cut out of it", `${raw("text", "ab")} ${raw("text", "a")}`, [v("text", "a", { raw: raw("text", "a"), default: "1" }), v("text", "ab", { raw: raw("text", "ab"), default: "2" })], "2 1"],
    ["switch blocks and unknown tokens stay as written", `%fillswitch&name=s%x%fillend% %cv%`, [v("switch", "s", { raw: "%fillswitch&name=s%", options: ["x"] }), v("cv", "c", { raw: "%cv%" })], `%fillswitch&name=s%x%fillend% %cv%`],
    ["a date shows today in its format", `on %date% at %date&format=HH:mm%`, [v("date", "var_3", { raw: "%date%" }), v("date", "var_14", { raw: "%date&format=HH:mm%", format: "HH:mm" })], "on 2026-12-18 at 09:30"],
  ])("%s", (_name, content, variables, preview) => {
    expect(renderPreview(content, variables, fieldsOf(variables, NOW), NOW)).toBe(preview);
  });
});
