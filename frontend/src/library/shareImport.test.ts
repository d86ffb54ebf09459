import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { buildGroupPack, buildSnippetPack } from "./shareExport";
import { importSharePack, reviewPack } from "./shareImport";
import { decodeSharePack, encodeSharePack, type SharePack } from "./sharePack";
import { seed, testLibrary } from "./testLibrary";

afterEach(() => {
  delete window.__TAVREL__;
});

const file = (filename: string, content: string, env = "plain") => ({ filename, content, env, abbr: "" });

function sourceLibrary() {
  const lib = testLibrary();
  const team = seed(lib, "Team", lib.root.key as string, [
    { description: "hello", public: true, files: [{ ...file("h.txt", "Hi"), abbr: ";hi", abbrMatch: "word" }] },
    { description: "tool", public: false, files: [file("plugin.json", "{}", "json"), file("index.html", "<p>")] },
  ]);
  seed(lib, "Scripts", team, [{ description: "run", public: false, files: [file("s.sh", "echo", "shell")] }]);
  const tool = [...lib.snippets.values()].find((s) => s.description === "tool")!;
  tool.pluginMode = true;
  return { lib, team };
}

/** The library below `key` as titles and snippet contents, keys left out. */
function shape(lib: ReturnType<typeof testLibrary>, key: string): unknown {
  const group = key === lib.root.key ? lib.root : lib.groups.get(key)!;
  return {
    title: group.title,
    children: (group.children as string[]).map((child) => {
      if (child.startsWith("group_id_")) return shape(lib, child);
      const s = lib.snippets.get(child)!;
      const files = (s.files as string[]).map((k) => {
        const rest = { ...lib.files.get(k)! };
        delete rest.key;
        delete rest.superKey;
        return rest;
      });
      return { description: s.description, public: s.public, pluginMode: s.pluginMode, files };
    }),
  };
}

describe("share pack through the library", () => {
  it("a group pack exported from one store gives the same group in another", async () => {
    const { lib, team } = sourceLibrary();
    installFakeBridge(lib.handlers);
    const pack = decodeSharePack(encodeSharePack(await buildGroupPack(team)));

    const target = testLibrary();
    const bridge = installFakeBridge(target.handlers);
    await expect(importSharePack(pack, target.root.key as string)).resolves.toEqual({ status: "success", created: 3 });
    const imported = (target.root.children as string[])[0]!;
    expect(shape(target, imported)).toEqual(shape(lib, team));
    const emitted = bridge.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => c.args);
    expect(emitted).toEqual([{ event: "snippets-imported", payload: { source: "share-pack" } }]);
  });

  it("a snippet pack goes into the chosen group", async () => {
    const { lib } = sourceLibrary();
    installFakeBridge(lib.handlers);
    const keys = [...lib.snippets.keys()];
    const pack = await buildSnippetPack([keys[2]!, "snippet_id_404", keys[0]!]);
    expect(pack.kind === "snippet" && pack.snippets.map((s) => s.description)).toEqual(["run", "hello"]);

    const target = testLibrary();
    const dest = seed(target, "Inbox", target.root.key as string, []);
    installFakeBridge(target.handlers);
    await importSharePack(pack, dest);
    expect(target.groups.get(dest)!.children).toHaveLength(2);
  });

  it("stops at the first failure and reports what was created", async () => {
    const { lib, team } = sourceLibrary();
    installFakeBridge(lib.handlers);
    const pack = await buildGroupPack(team);

    const target = testLibrary();
    target.failing.set("update_snippet_plugin_options", "Not found: snippet");
    installFakeBridge(target.handlers);
    const result = await importSharePack(pack, target.root.key as string);
    expect(result).toEqual({ status: "partial", created: 2, failed: 1, error: "Not found: snippet" });
    expect(target.snippets.size).toBe(2);

    const empty = testLibrary();
    empty.failing.set("create_group", "shared_readonly");
    const bridge = installFakeBridge(empty.handlers);
    await expect(importSharePack(pack, "shared_group_id_1")).resolves.toEqual({
      status: "failure",
      error: "shared_readonly",
    });
    expect(bridge.count("plugin:event|emit")).toBe(0);
  });
});

describe("reviewing a pack before import", () => {
  it("flags plug-in snippets and snippets that hold code", () => {
    const pack: SharePack = {
      type: "tavrel-share-pack",
      version: 1,
      exportedAt: "",
      kind: "group",
      group: {
        title: "T",
        snippets: [
          { description: "text", files: [{ filename: "a", content: "x" }] },
          { description: "rich", files: [{ filename: "a", content: "<b>", env: "rich" }] },
          { description: "manifest", files: [{ filename: "plugin.meta.json", content: "{}" }] },
        ],
        groups: [
          {
            title: "U",
            snippets: [
              { description: "py", files: [{ filename: "a", content: "", env: "python" }] },
              { description: "marked", pluginMode: true, files: [{ filename: "a", content: "" }] },
              { description: "custom", files: [{ filename: "a", content: "", env: "deno" }] },
            ],
          },
        ],
      },
    };
    expect(reviewPack(pack).map((r) => [r.path.join("/"), r.description, r.plugin, r.code])).toEqual([
      ["T", "text", false, false],
      ["T", "rich", false, false],
      ["T", "manifest", true, false],
      ["T/U", "py", false, true],
      ["T/U", "marked", true, false],
      ["T/U", "custom", false, true],
    ]);
  });
});
