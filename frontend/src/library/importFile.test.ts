import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { importFile, type ImportChoices } from "./importFile";
import { seed, testLibrary, type TestLibrary } from "./testLibrary";

afterEach(() => {
  delete window.__TAVREL__;
});

const WRITES = ["create_group", "create_snippet", "import_data", "insert_clipboard_item", "clear_clipboard_history"];

function setup(): { lib: TestLibrary; bridge: FakeBridge } {
  const lib = testLibrary();
  const bridge = installFakeBridge(lib.handlers);
  return { lib, bridge };
}

const choices = (overwrite: boolean | null, progress: number[] = []): ImportChoices => ({
  overwrite: async () => overwrite,
  personalTitle: "Personal",
  onProgress: (p) => progress.push(p),
});
const file = (name: string, text: string, size = text.length) => ({ name, text, size });
const imported = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => (c.args.payload as { source: string }).source);

describe("importing a chosen file", () => {
  it.each([
    ["a file over 8 MiB", file("big.json", "{}", 8_388_609), { kind: "error", key: "dataManage.teImportTooLarge" }],
    ["text that is not JSON", file("x.json", "hello"), { kind: "error", key: "dataManage.invalidFormat" }],
    ["an export with no snippet in it", file("x.csv", "a,b,c,d\n"), { kind: "error", key: "dataManage.teImportUnrecognized" }],
    ["a damaged share pack", file("p.json", '{"type":"tavrel-share-pack","version":2}'), { kind: "error", key: "share.import.invalid", detail: "unsupported share pack version: 2" }],
    ["an older export without snippets", file("o.json", '{"collections":[{"name":"group","docs":[]}]}'), { kind: "error", key: "dataManage.invalidFormat" }],
  ])("%s is refused without writing", async (_name, chosen, report) => {
    const { bridge } = setup();
    await expect(importFile(chosen, choices(false))).resolves.toEqual(report);
    expect(bridge.calls.filter((c) => WRITES.includes(c.cmd))).toEqual([]);
  });

  it("a share pack is handed back for confirmation, not written", async () => {
    const { bridge } = setup();
    const text = JSON.stringify({ type: "tavrel-share-pack", version: 1, kind: "snippet", snippets: [{ files: [{ filename: "a", content: "x" }] }] });
    const report = await importFile(file("tavrel-share-x.json", text), choices(false));
    expect(report.kind).toBe("share-pack");
    expect(bridge.calls.filter((c) => WRITES.includes(c.cmd))).toEqual([]);
  });

  it("the other expander's CSV is converted and stored", async () => {
    const { lib, bridge } = setup();
    const progress: number[] = [];
    const report = await importFile(file("/tmp/Team Snippets.csv", "abbr,content\n;d,%Y-%m-%d\n;x,plain\n"), choices(false, progress));
    expect(report).toMatchObject({ kind: "textexpander", result: { created: 2, failed: 0, scripts: 0 } });
    expect([...lib.groups.values()].map((g) => g.title)).toEqual(["Team Snippets"]);
    expect([...lib.files.values()].map((f) => f.content)).toEqual(["%date&format=YYYY-MM-DD%", "plain"]);
    expect(progress.at(-1)).toBe(100);
    expect(imported(bridge)).toEqual(["textexpander"]);
  });

  it("the older export: groups made once, existing ones reused, empty documents failed", async () => {
    const { lib, bridge } = setup();
    const work = seed(lib, "Work", lib.root.key as string, []);
    const doc = {
      collections: [
        { name: "group", docs: [{ values: ["Work"] }, { values: ["Ideas", "x"] }] },
        {
          name: "snippets",
          docs: [
            { filename: "a.txt", content: "A", tag: "Work", abbr: ";a", public: true },
            { filename: "b.txt", content: "B" },
            { filename: "", content: "" },
            { filename: "../c", content: "C", tag: "Ideas", env: "markdown" },
          ],
        },
      ],
    };
    const progress: number[] = [];
    const report = await importFile(file("old.json", JSON.stringify(doc)), choices(false, progress));
    expect(report).toEqual({ kind: "collections", result: { created: 3, failed: 1, groupsCreated: 2 } });
    const titleOf = (key: string) => (key === work ? "Work" : lib.groups.get(key)?.title);
    expect([...lib.snippets.values()].map((s) => [s.description, titleOf(s.superKey as string)])).toEqual([
      ["a.txt", "Work"],
      ["b.txt", "Personal"],
      ["../c", "Ideas"],
    ]);
    expect([...lib.files.values()].map((f) => f.filename)).toEqual(["a.txt", "b.txt", "___c"]);
    expect(progress[0]).toBe(40);
    expect(progress.at(-1)).toBe(90);
    expect(imported(bridge)).toEqual(["collections"]);
  });

  it("a back-up asks merge or overwrite first; cancelling writes nothing", async () => {
    const { bridge } = setup();
    const text = JSON.stringify({ version: "1.0", kinds: { snippets: true, clipboard: "none" }, root_group: { key: "r", children: [] }, groups: [], snippets: [], files: [] });
    await expect(importFile(file("b.json", text), choices(null))).resolves.toEqual({ kind: "cancelled" });
    expect(bridge.calls.filter((c) => WRITES.includes(c.cmd))).toEqual([]);
    await importFile(file("b.json", text), choices(true));
    expect(bridge.calls.find((c) => c.cmd === "import_data")!.args.overwrite).toBe(true);
  });

  it("a failing back-up import reports the store's error text", async () => {
    const { lib } = setup();
    lib.failing.set("import_data", "Backup account type 'cloud' does not match current 'local'");
    const text = JSON.stringify({ root_group: { key: "r", children: [] }, groups: [], snippets: [], files: [] });
    await expect(importFile(file("b.json", text), choices(false))).resolves.toEqual({
      kind: "error",
      key: "dataManage.importFailed",
      detail: "Backup account type 'cloud' does not match current 'local'",
    });
  });
});
