import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { seed } from "../../../library/testLibrary";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "../homeTestLibrary";
import { pluginOptionsOf } from "./pluginOptions";
import { eventually as until, openEditor } from "./testEditor";

const rejections = watchPages();

describe("the plug-in fields a snippet's files call for", () => {
  const f = (key: string, filename: string) => ({ key, filename });
  it.each([
    ["no manifest", [f("a", "index.html"), f("b", "plugin.js")], '{"main":"plugin.js"}', { pluginMode: false }],
    ["the file the manifest's main names", [f("m", "plugin.json"), f("a", "index.html"), f("b", "app.html")], '{"main":"app.html"}', { pluginMode: true, pluginEntry: "b" }],
    ["index.html when main is left out", [f("a", "app.html"), f("b", "index.html"), f("m", "plugin.meta.json")], "{}", { pluginMode: true, pluginEntry: "b" }],
    ["index.html when the manifest is no JSON", [f("m", "plugin.json"), f("a", "x.js"), f("b", "index.html")], "{main", { pluginMode: true, pluginEntry: "b" }],
    ["the first other file when main names none", [f("m", "plugin.json"), f("a", "x.js"), f("b", "y.js")], '{"main":"gone.html"}', { pluginMode: true, pluginEntry: "a" }],
    ["the manifest itself when it is the only file", [f("m", "plugin.json")], '{"main":"gone.html"}', { pluginMode: true, pluginEntry: "m" }],
  ])("%s", (_, files, manifest, wanted) => {
    expect(pluginOptionsOf(files, manifest)).toEqual(wanted);
  });
});

async function openSnippet(lib: HomeLibrary, files: Record<string, unknown>[]) {
  seed(lib, "G", lib.root.key as string, [{ description: "S", files: files.map((file) => ({ abbr: "", voiceAlias: [], env: "plain", ...file })) }]);
  const snippet = [...lib.snippets.values()][0]!;
  const bridge = await openEditor(lib);
  return { bridge, snippet };
}

const rename = (to: string) =>
  act(async () => {
    const field = screen.getByRole("textbox", { name: "File name" });
    fireEvent.change(field, { target: { value: to } });
    fireEvent.blur(field);
  });

describe("the editor keeps a snippet's plug-in fields in step with its files", () => {
  it("stores plug-in mode and the entry when a file becomes the manifest, and clears them when it stops being one", async () => {
    const lib = homeLibrary();
    const { bridge, snippet } = await openSnippet(lib, [
      { filename: "meta.txt", content: '{"main":"app.html"}' },
      { filename: "index.html", content: "<p>i</p>" },
      { filename: "app.html", content: "<p>a</p>" },
    ]);
    const [, , app] = snippet.files as string[];
    await rename("plugin.json");
    await until(() => expect(snippet.pluginMode).toBe(true));
    expect(snippet.pluginEntry).toBe(app);
    // The names are read without the contents; only the manifest is read whole.
    expect(bridge.calls.filter((c) => c.cmd === "get_files_by_snippet").at(-1)?.args.omitContent).toBe(true);

    await rename("meta.txt");
    await until(() => expect(snippet.pluginMode).toBe(false));
    expect(snippet.pluginEntry).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("writes nothing when a rename leaves the fields as they are, so the snippet is not marked for sync", async () => {
    const lib = homeLibrary();
    const { bridge } = await openSnippet(lib, [{ filename: "a.txt", content: "x" }]);
    await rename("b.txt");
    await until(() => expect(bridge.count("get_files_by_snippet")).toBeGreaterThan(1));
    await until(() => expect([...lib.files.values()][0]!.filename).toBe("b.txt"));
    expect(bridge.count("update_snippet_plugin_options")).toBe(0);
  });

  it("says so when the store refuses the fields, and keeps the rename", async () => {
    const lib = homeLibrary();
    lib.failing.set("update_snippet_plugin_options", "database is locked");
    await openSnippet(lib, [{ filename: "a.txt", content: "{}" }]);
    await rename("plugin.json");
    await until(() => expect(document.querySelector("[data-notice]")?.textContent).toContain("database is locked"));
    expect([...lib.files.values()][0]!.filename).toBe("plugin.json");
    expect(rejections).toEqual([]);
  });
});
