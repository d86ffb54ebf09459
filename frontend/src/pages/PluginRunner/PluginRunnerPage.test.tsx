import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPanel } from "../../test/panelHarness";
import { clipboardInput, runnerParams } from "./PluginRunnerPage";
import { licenceText, maintainerNames, npmHits } from "../../npm/npmPackages";

const rejections = watchPages();

const bound: Record<string, Handler> = {
  get_snippet: ({ key }) => ({ key, description: "Word count" }),
  "plugin:clipboard|read_clipboard_text": () => "  copied words  ",
  run_snippet_plugin: ({ input }) => `2 words in "${String(input)}"`,
  invoke_mcp_tool: () => ({ ok: true }),
  clear_plugin_content: () => null,
  clear_search_plugin_content: () => null,
  "plugin:window|hide": () => null,
  get_config: () => ({ mcpServers: [{ id: "m1", name: "Notes", enabled: true }, { id: "m2", enabled: false }] }),
};

const open = (handlers: Record<string, Handler>, hash = "#/plugin-runner?snippetKey=sk1", first = "get_snippet") =>
  openPanel(hash, "plugin_content_only", handlers, first);

describe("the plug-in runner", () => {
  it.each([
    ["#/plugin-runner?snippetKey=a%20b", "", { snippetKey: "a b", input: "", files: [], mode: "window" }],
    ["#/plugin-runner", "tavrel://x/index.html?snippetKey=raw#/plugin-runner", { snippetKey: "raw", input: "", files: [], mode: "window" }],
    ["#/plugin-runner?snippetKey=k&input=hi&files=%5B%22%2Fa%22%5D&mode=search", "", { snippetKey: "k", input: "hi", files: ["/a"], mode: "search" }],
    ["#/plugin-runner?snippetKey=k&files=nope&mode=other", "", { snippetKey: "k", input: "", files: [], mode: "window" }],
  ])("%s reads as its parameters", (hash, href, params) => {
    expect(runnerParams(hash, href)).toEqual(params);
  });

  it("offers the clipboard text trimmed to 10,000 characters", () => {
    expect(clipboardInput("  x  ")).toBe("x");
    expect(clipboardInput("y".repeat(10_050))).toHaveLength(10_000);
    expect(clipboardInput(null)).toBe("");
  });

  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("get_snippet");
    expect(rejections).toEqual([]);
  });

  it("runs the plug-in on the clipboard's text and appends an MCP tool's answer", async () => {
    const bridge = await open(bound);
    expect(await screen.findByRole("heading", { name: "Word count" })).toBeTruthy();
    const input = screen.getByRole("textbox", { name: "Input" }) as HTMLTextAreaElement;
    await act(async () => {});
    expect(input.value).toBe("copied words");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Run" }));
    });
    expect(bridge.calls.find((c) => c.cmd === "run_snippet_plugin")!.args).toEqual({ snippetKey: "sk1", input: "copied words" });
    expect(screen.getByText('2 words in "copied words"')).toBeTruthy();

    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Notes"]);
    fireEvent.change(screen.getByRole("textbox", { name: "Tool name" }), { target: { value: "count" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Call tool" }));
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "invoke_mcp_tool", args: { serverId: "m1", toolName: "count" } });
    expect(screen.getByRole("region", { name: "Output" }).querySelector("pre")!.textContent).toBe(
      '2 words in "copied words"\n\n--- MCP ---\n{\n  "ok": true\n}',
    );
  });

  it("an empty input is left out, a failed run says why, and closing in the search panel clears its content", async () => {
    const bridge = await open(
      { ...bound, "plugin:clipboard|read_clipboard_text": () => "", run_snippet_plugin: () => Promise.reject("plugin crashed") },
      "#/plugin-runner?snippetKey=sk2&mode=search",
    );
    await screen.findByRole("heading", { name: "Word count" });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Run" }));
    });
    expect(bridge.calls.find((c) => c.cmd === "run_snippet_plugin")!.args).toEqual({ snippetKey: "sk2" });
    expect((await screen.findByRole("alert")).textContent).toBe("plugin crashed");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
    });
    expect(bridge.calls.at(-1)!.cmd).toBe("clear_search_plugin_content");
    expect(rejections).toEqual([]);
  });

  it("uninstalls the npm package the snippet came from only on a second press, then closes", async () => {
    const packages: Record<string, string | null> = { "pkg-a": "other", "@scope/pkg-b": "sk1" };
    const bridge = await open({
      ...bound,
      plugin_npm_list: () => Object.keys(packages),
      plugin_npm_get_snippet_key_by_package: ({ packageName }) => packages[packageName as string] ?? null,
      plugin_npm_uninstall: () => null,
      "plugin:event|emit": () => null,
    });
    const button = await screen.findByRole("button", { name: "Uninstall" });
    await act(async () => {
      fireEvent.click(button);
    });
    expect(bridge.count("plugin_npm_uninstall")).toBe(0);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Uninstall this plug-in?" }));
    });
    const after = bridge.calls.slice(bridge.calls.findIndex((c) => c.cmd === "plugin_npm_uninstall"));
    expect(after.map((c) => c.cmd)).toEqual(["plugin_npm_uninstall", "plugin:event|emit", "plugin:event|emit", "clear_plugin_content", "plugin:window|hide"]);
    expect(after[0]!.args).toEqual({ packageName: "@scope/pkg-b", isDev: false });
    expect(after[2]!.args).toEqual({ event: "sync-completed", payload: { source: "plugin-tab-uninstall" } });
    expect(rejections).toEqual([]);
  });

  it.each([
    ["no npm commands bound", {}],
    ["no package made the snippet", { plugin_npm_list: () => ["pkg-a"], plugin_npm_get_snippet_key_by_package: () => "other" }],
  ])("offers no uninstall when %s", async (_name, handlers: Record<string, Handler>) => {
    await open({ ...bound, ...handlers });
    await screen.findByRole("heading", { name: "Word count" });
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Uninstall" })).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("reads the registry's values as plain values", () => {
    expect(npmHits([{ name: "a", description: null, version: "1" }, { name: "" }, { name: "a" }, "x", { name: "b", description: 3 }])).toEqual([
      { name: "a", description: null, version: "1" },
      { name: "b", description: null, version: null },
    ]);
    expect(licenceText({ type: "MIT" })).toBe("MIT");
    expect(licenceText(7)).toBeNull();
    expect(maintainerNames([{ name: "m" }, null, "plain"])).toEqual(["m", "plain"]);
  });

  it("finds a package, shows its details as text, installs it and opens its page", async () => {
    const installed: string[] = [];
    const bridge = await open(
      {
        plugin_npm_check_env: () => null,
        plugin_npm_list: () => [...installed],
        plugin_npm_search: () => [{ name: "tavrel-plugin-demo", description: "Demo - Shows a demo. | 演示 - 演示插件。", version: "1.0.0" }],
        plugin_npm_package_meta: () => ({
          version: "1.0.0",
          description: "Demo - Shows a demo. | 演示 - 演示插件。",
          readme: "# Demo plug-in\n\n<img src=x onerror=alert(1)>\n\nSee [the site](https://example.test/).",
          license: "MIT",
          maintainers: [{ name: "ann" }],
        }),
        plugin_npm_downloads: () => 12,
        plugin_npm_install: ({ packageName }) => {
          installed.push(packageName as string);
          return null;
        },
        plugin_npm_sync_to_snippet: () => "snippet_id_new",
        show_plugin_content_only: () => null,
        "plugin:event|emit": () => null,
      },
      "#/plugin-runner",
      "plugin_npm_list",
    );
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search npm plug-ins" }), { target: { value: "demo" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Search" }));
    });
    expect(bridge.calls.find((c) => c.cmd === "plugin_npm_search")!.args).toEqual({ keyword: "demo", size: 20 });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Details" }));
    });
    // The hit by its title, its package beside it.
    const hit = document.querySelector('[data-package="tavrel-plugin-demo"]')!;
    expect(hit.querySelector("strong")!.textContent).toBe("Demo");
    expect(hit.textContent).toContain("tavrel-plugin-demo 1.0.0");
    expect(hit.textContent).toContain("Shows a demo.");
    expect(hit.textContent).not.toContain("演示");
    // The read-me as Markdown, its raw HTML as text; its links stay put.
    expect((await screen.findByRole("heading", { name: "Demo plug-in" })).closest("[data-part=npm-readme]")).not.toBeNull();
    expect(screen.getByText("<img src=x onerror=alert(1)>").tagName).toBe("P");
    expect(document.querySelector("img")).toBeNull();
    const link = screen.getByRole("link", { name: "the site" });
    expect(fireEvent.click(link)).toBe(false);
    expect(screen.getByText("12 downloads last week")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install" }));
    });
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.slice(cmds.indexOf("plugin_npm_install"))).toEqual([
      "plugin_npm_install",
      "plugin_npm_sync_to_snippet",
      "plugin_npm_list",
      "plugin:event|emit",
      "show_plugin_content_only",
    ]);
    expect(bridge.calls.at(-1)!.args).toEqual({ snippetKey: "snippet_id_new" });
    expect(await screen.findByRole("button", { name: "Update" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });
});
