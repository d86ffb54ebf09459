import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type Handler } from "../test/fakeBridge";
import { exportBackup, type BackupKinds, type ExportReport } from "./backup";
import { buildGroupPack, buildSnippetPack, copyShareLink, saveSharePack } from "./shareExport";
import type { SharePack } from "./sharePack";
import { seed, testLibrary } from "./testLibrary";

afterEach(() => {
  delete window.__TAVREL__;
});

const packOf = (content: string): SharePack => ({
  type: "tavrel-share-pack",
  version: 1,
  exportedAt: "2026-12-18T00:00:00.000Z",
  kind: "snippet",
  snippets: [{ description: "d", files: [{ filename: "f", content }] }],
});

describe("sharing out", () => {
  it("copies a short link and refuses one over 7,000 characters", async () => {
    const bridge = installFakeBridge({ "plugin:clipboard-x|write_text": () => null });
    await expect(copyShareLink(packOf("short"))).resolves.toBe("copied");
    expect(String(bridge.calls[0]!.args.text)).toMatch(/^tavrel:\/\/import\?d=[A-Za-z0-9_-]+$/);
    await expect(copyShareLink(packOf("x".repeat(6_000)))).resolves.toBe("too-long");
    expect(bridge.count("plugin:clipboard-x|write_text")).toBe(1);
  });

  it("saves the pack under a safe name", async () => {
    const bridge = installFakeBridge({ save_file_dialog: () => true });
    await expect(saveSharePack(packOf("x".repeat(6_000)), "Work/Notes: 2026")).resolves.toBe(true);
    expect(bridge.calls[0]!.args).toMatchObject({ defaultName: "tavrel-share-Work_Notes_ 2026.json", extensions: ["json"] });
    expect(JSON.parse(String(bridge.calls[0]!.args.content))).toEqual(packOf("x".repeat(6_000)));
  });
});

describe("building a pack the receiver would refuse", () => {
  it.each([
    ["201 snippets in a group", 201, "x", "too many snippets"],
    ["a file name with a slash", 1, "a/b", "invalid filename: a/b"],
  ])("%s", async (_name, count, filename, message) => {
    const lib = testLibrary();
    const snippet = { description: "", public: false, files: [{ filename, content: "", env: "plain", abbr: "" }] };
    const group = seed(lib, "Big", lib.root.key as string, Array(count).fill(snippet));
    installFakeBridge(lib.handlers);
    await expect(buildGroupPack(group)).rejects.toThrow(message);
  });

  it("no snippet found", async () => {
    installFakeBridge(testLibrary().handlers);
    await expect(buildSnippetPack(["snippet_id_404"])).rejects.toThrow("share pack has no snippets");
  });
});

describe("files made in the app, which have no name", () => {
  it.each<[string, string, string[], string[]]>([
    ["take the snippet's name", "Signature", ["", "kept.txt"], ["Signature", "kept.txt"]],
    ["made safe", "Work/Notes ..", [""], ["Work_Notes __"]],
    ["and unique in their snippet", "Sig", ["", "", "Sig"], ["Sig 2", "Sig 3", "Sig"]],
    ["or are named snippet without a name", "  ", ["", " "], ["snippet", "snippet 2"]],
  ])("%s", async (_name, description, filenames, named) => {
    const lib = testLibrary();
    const files = filenames.map((filename) => ({ filename, content: "c", env: "plain", abbr: ";sig" }));
    const group = seed(lib, "Mine", lib.root.key as string, [{ description, public: false, files }]);
    installFakeBridge(lib.handlers);
    const pack = await buildGroupPack(group);
    if (pack.kind !== "group") throw new Error("not a group pack");
    expect(pack.group.snippets[0]!.files.map((f) => f.filename)).toEqual(named);
  });
});

describe("saving a back-up", () => {
  it.each<[string, BackupKinds, Record<string, Handler>, ExportReport]>([
    ["neither part chosen", { snippets: false, clipboard: "none" }, {}, { kind: "error", key: "dataManage.backupTypeRequired" }],
    ["the dialog cancelled", { snippets: true, clipboard: "none" }, { save_file_dialog: () => false }, { kind: "cancelled" }],
    ["saved", { snippets: false, clipboard: "all" }, { save_file_dialog: () => true }, { kind: "saved" }],
    [
      "the write failing",
      { snippets: true, clipboard: "none" },
      { save_file_dialog: () => Promise.reject("Failed to write file: disk full") },
      { kind: "error", key: "dataManage.exportFailed", detail: "Failed to write file: disk full" },
    ],
  ])("%s", async (_name, kinds, handlers, report) => {
    const bridge = installFakeBridge({ ...testLibrary().handlers, ...handlers });
    await expect(exportBackup(kinds, new Date(2026, 11, 18, 8, 9, 10))).resolves.toEqual(report);
    const save = bridge.calls.find((c) => c.cmd === "save_file_dialog");
    if (save) expect(save.args.defaultName).toBe("tavrel-backup-2026-12-18-080910.json");
  });
});
