import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import {
  backupFileName,
  backupPlan,
  backupText,
  buildBackupDocument,
  importBackup,
  type BackupDocument,
} from "./backup";
import { seed, testLibrary, type TestLibrary } from "./testLibrary";

afterEach(() => {
  delete window.__TAVREL__;
});

const file = (filename: string, content: string, abbr = "") => ({ filename, content, env: "plain", abbr });

/** Root → Work (mail, Deep (sig)) and Home (note); plus a cloud-shared group and a stray group. */
function fixture(): TestLibrary {
  const lib = testLibrary();
  const work = seed(lib, "Work", lib.root.key as string, [
    { description: "mail", public: false, files: [file("mail.txt", "Dear {{name}}", ";mail")] },
  ]);
  seed(lib, "Deep", work, [{ description: "sig", public: true, files: [file("a", "A"), file("b", "B")] }]);
  seed(lib, "Home", lib.root.key as string, [{ description: "note", public: false, files: [file("n", "x")] }]);
  (lib.root.children as string[]).push("shared_group_id_9", "shared_snippet_id_9");
  lib.groups.set("shared_group_id_9", { key: "shared_group_id_9", superKey: "", title: "Cloud", children: [] });
  lib.clipboard = Array.from({ length: 620 }, (_, i) => ({ id: `c${i}`, value: `v${i}`, favorite: i % 100 === 0 }));
  lib.clipboardConfig = { enabled: true, maxSize: 5, copyPlain: true };
  return lib;
}

const withoutTime = (doc: BackupDocument) => ({ ...doc, timestamp: "" });

describe("back-up export", () => {
  it("walks the library depth first, leaving out cloud-shared children", async () => {
    const lib = fixture();
    installFakeBridge(lib.handlers);
    const doc = await buildBackupDocument({ snippets: true, clipboard: "none" });
    expect(doc.version).toBe("1.0");
    expect(doc.groups!.map((g) => g.title)).toEqual(["Work", "Deep", "Home"]);
    expect(doc.snippets!.map((s) => s.description)).toEqual(["mail", "sig", "note"]);
    expect(doc.files!.map((f) => f.filename)).toEqual(["mail.txt", "a", "b", "n"]);
    expect(doc.clipboardItems).toBeUndefined();
    expect(doc.clipboardConfig).toBeUndefined();
  });

  it("pages through the whole clipboard history, favourites only when asked", async () => {
    const lib = fixture();
    installFakeBridge(lib.handlers);
    const all = await buildBackupDocument({ snippets: false, clipboard: "all" });
    expect(all.clipboardItems).toHaveLength(620);
    expect(all.root_group).toBeUndefined();
    const favourites = await buildBackupDocument({ snippets: false, clipboard: "favorites" });
    expect(favourites.clipboardItems!.map((i) => i.id)).toEqual(["c0", "c100", "c200", "c300", "c400", "c500", "c600"]);
    expect(favourites.clipboardConfig).toEqual(lib.clipboardConfig);
  });

  it("fails with the store's error instead of writing a partial document", async () => {
    const lib = fixture();
    lib.failing.set("get_files", "Database error: read failed");
    installFakeBridge(lib.handlers);
    await expect(buildBackupDocument({ snippets: true, clipboard: "none" })).rejects.toThrow("Database error: read failed");
  });

  it("names the file after the local time", () => {
    expect(backupFileName(new Date(2026, 0, 5, 7, 8, 9))).toBe("tavrel-backup-2026-01-05-070809.json");
  });
});

describe("back-up round trip", () => {
  it("gives the same library and clipboard favourites in a second store", async () => {
    const first = fixture();
    installFakeBridge(first.handlers);
    const doc = await buildBackupDocument({ snippets: true, clipboard: "favorites" });
    const text = backupText(doc);
    expect(text).toContain('\n  "version": "1.0"');

    const second = testLibrary();
    second.clipboard = [{ id: "old", value: "old" }];
    const bridge = installFakeBridge(second.handlers);
    const plan = backupPlan(JSON.parse(text));
    expect(plan).toEqual({ library: true, clipboard: "favorites" });
    const stats = await importBackup(text, plan!, true);
    expect(stats).toEqual({ groups: 3, snippets: 3, files: 4, clipboardItems: 7 });
    expect(bridge.calls.find((c) => c.cmd === "import_data")!.args).toEqual({ backupJson: text, overwrite: true });
    expect(second.clipboard.map((i) => i.id)).toEqual(["c0", "c100", "c200", "c300", "c400", "c500", "c600"]);
    expect(second.clipboardConfig).toEqual(first.clipboardConfig);
    expect(bridge.calls.some((c) => c.cmd === "plugin:event|emit" && c.args.event === "snippets-imported")).toBe(true);

    const again = await buildBackupDocument({ snippets: true, clipboard: "favorites" });
    expect(withoutTime(again)).toEqual(withoutTime(doc));
  });

  it("merging keeps the clipboard history; a failed import reports the store's error", async () => {
    const lib = testLibrary();
    lib.clipboard = [{ id: "kept" }];
    installFakeBridge(lib.handlers);
    const text = JSON.stringify({ clipboardItems: [{ id: "new", favorite: false }] });
    await importBackup(text, backupPlan(JSON.parse(text))!, false);
    expect(lib.clipboard.map((i) => i.id)).toEqual(["kept", "new"]);

    lib.failing.set("import_data", "Unsupported backup version: 9");
    const library = JSON.stringify({ root_group: { key: "r", children: [] }, groups: [], snippets: [], files: [] });
    await expect(importBackup(library, { library: true, clipboard: "none" }, false)).rejects.toThrow(
      "Unsupported backup version: 9",
    );
  });
});

describe("what a back-up document asks to import", () => {
  const lib = { root_group: {}, groups: [] };
  const items = { clipboardItems: [] };
  it.each([
    ["kinds with both", { kinds: { snippets: true, clipboard: "all" }, ...lib, ...items }, { library: true, clipboard: "all" }],
    ["kinds without library data", { kinds: { snippets: true, clipboard: "none" }, ...items }, null],
    ["kinds favourites", { kinds: { snippets: false, clipboard: "favorites" }, ...lib, ...items }, { library: false, clipboard: "favorites" }],
    ["kinds clipboard but no items", { kinds: { snippets: true, clipboard: "all" }, ...lib }, { library: true, clipboard: "none" }],
    ["kind snippets", { kind: "snippets", files: [] }, { library: true, clipboard: "none" }],
    ["kind clipboardAll", { kind: "clipboardAll", ...items }, { library: false, clipboard: "all" }],
    ["kind clipboardFavorites", { kind: "clipboardFavorites", ...items, ...lib }, { library: false, clipboard: "favorites" }],
    ["neither: what is present", { snippets: [], ...items }, { library: true, clipboard: "all" }],
    ["nothing", { version: "1.0" }, null],
  ])("%s", (_name, doc, plan) => {
    expect(backupPlan(doc as Record<string, unknown>)).toEqual(plan);
  });
});
