import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type FakeBridge, type Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { deferred, openPanel } from "../../test/panelHarness";

const rejections = watchPages();

const candidate = (name: string) => ({ fileKey: `f_${name}`, abbrPrefix: `;${name}`, filename: name, contentPreview: `${name} body`, env: "plain" });

const bound: Record<string, Handler> = {
  inline_search_ready: () => null,
  execute_inline_search: () => null,
  exit_inline_search: () => null,
  "plugin:window|hide": () => null,
};

const open = (handlers: Record<string, Handler>) => openPanel("#/inline-search", "inline_search", handlers, "inline_search_ready");

const show = (bridge: FakeBridge, keyword: string, names: string[]) =>
  act(async () => bridge.fire("inline-search:show", { keyword, candidates: names.map(candidate) }));
const forward = (bridge: FakeBridge, key: string) => act(async () => bridge.fire("inline-search:key", key));
const selected = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent;

describe("the inline-search page", () => {
  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("inline_search_ready");
    expect(rejections).toEqual([]);
  });

  it("lists what the back end sends, moves cyclically and runs the chosen entry once", async () => {
    const execution = deferred<null>();
    const bridge = await open({ ...bound, execute_inline_search: () => execution.promise });
    await show(bridge, "ab", ["alpha", "beta", "gamma"]);
    expect(selected()).toBe("alpha;alpha");
    await forward(bridge, "ArrowUp");
    expect(selected()).toBe("gamma;gamma");
    await forward(bridge, "ArrowDown");
    await forward(bridge, "ArrowDown");
    expect(selected()).toBe("beta;beta");

    await forward(bridge, "Enter");
    await forward(bridge, "Tab");
    await act(async () => execution.resolve(null));
    expect(bridge.calls.filter((c) => c.cmd === "execute_inline_search")).toEqual([{ cmd: "execute_inline_search", args: { fileKey: "f_beta" } }]);
    expect(bridge.count("plugin:window|hide")).toBe(1);
    expect(screen.queryAllByRole("option")).toEqual([]);
  });

  it("shows a nameless snippet by the text a person gets, not its markup or fields' syntax", async () => {
    const bridge = await open(bound);
    await act(async () =>
      bridge.fire("inline-search:show", {
        keyword: "me",
        candidates: [
          { fileKey: "f_rich", abbrPrefix: ";r", filename: "", contentPreview: "<p>\n</p><p>Dear <b>%filltext&name=who%</b>,%c%</p>", env: "rich" },
          { fileKey: "f_form", abbrPrefix: ";m", filename: "", contentPreview: "Shall we meet on %filltext&name=day&default=x%?", env: "plain" },
          { fileKey: "f_code", abbrPrefix: ";s", filename: "", contentPreview: "echo <b>%c%</b>", env: "shell" },
        ],
      }),
    );
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Dear who,;r", "Shall we meet on day?;m", "echo <b>%c%</b>;s"]);
  });

  it("Enter on an empty list does nothing; Escape exits and hides", async () => {
    const bridge = await open(bound);
    await show(bridge, "zz", []);
    await forward(bridge, "Enter");
    expect(bridge.count("execute_inline_search")).toBe(0);
    await forward(bridge, "Escape");
    expect(bridge.calls.slice(-2).map((c) => c.cmd)).toEqual(["exit_inline_search", "plugin:window|hide"]);
  });

  it("typing edits the keyword, and a late answer never replaces a newer one", async () => {
    const answers = new Map([
      ["abc", deferred<unknown>()],
      ["ab", deferred<unknown>()],
    ]);
    const bridge = await open({ ...bound, update_inline_search_candidates: ({ keyword }) => answers.get(String(keyword))!.promise });
    await show(bridge, "ab", ["alpha"]);
    await act(async () => {
      fireEvent.keyDown(window, { key: "c" });
    });
    await act(async () => {
      fireEvent.keyDown(window, { key: "Backspace" });
    });
    expect(bridge.calls.filter((c) => c.cmd === "update_inline_search_candidates").map((c) => c.args.keyword)).toEqual(["abc", "ab"]);
    await act(async () => answers.get("ab")!.resolve([candidate("newer")]));
    await act(async () => answers.get("abc")!.resolve([candidate("older")]));
    expect(screen.getAllByRole("option").map((o) => o.getAttribute("data-file-key"))).toEqual(["f_newer"]);
  });

  it("a list the back end sends wins over a refresh still under way", async () => {
    const late = deferred<unknown>();
    const bridge = await open({ ...bound, update_inline_search_candidates: () => late.promise });
    await show(bridge, "a", ["alpha"]);
    await act(async () => {
      fireEvent.keyDown(window, { key: "b" });
    });
    await show(bridge, "x", ["xray"]);
    await act(async () => late.resolve([candidate("stale")]));
    expect(screen.getAllByRole("option").map((o) => o.getAttribute("data-file-key"))).toEqual(["f_xray"]);
  });

  it("a failed run is shown and the list stays usable", async () => {
    const bridge = await open({ ...bound, execute_inline_search: () => Promise.reject("snippet not found") });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await show(bridge, "a", ["alpha"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("option"));
    });
    expect((await screen.findByRole("alert")).textContent).toBe("snippet not found");
    expect(screen.getAllByRole("option")).toHaveLength(1);
    expect(rejections).toEqual([]);
  });
});
