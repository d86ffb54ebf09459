import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { saveFileField, withField, type FieldValue, type FileField } from "./fileFields";
import { homeLibrary } from "./homeTestLibrary";
import type { SnippetFile } from "./library";
import { sortSnippets, readSort, SORT_KEY } from "./sortSnippets";
import { steppedRange, ROW_HEIGHT } from "./rowWindow";
import { reorderedSiblings, moveTargets } from "./GroupEditor";
import { insertAt } from "./SnippetEditor";
import type { Group } from "./library";

afterEach(() => {
  delete window.__TAVREL__;
  localStorage.clear();
});

const file = (extra: Partial<SnippetFile> = {}): SnippetFile => ({
  key: "file_id_1",
  superKey: "snippet_id_1",
  filename: "a.txt",
  content: "hello",
  env: "plain",
  abbr: ";hi",
  abbrMatch: "ignore",
  hotkey: "ctrl+alt+h",
  expandIn: { type: "@", value: ["gedit"] },
  voiceAlias: ["hi"],
  ...extra,
});

describe("changing one field of a file", () => {
  it.each<[FileField, FieldValue, string, unknown]>([
    ["abbrMatch", "inherit", "abbrMatch", undefined],
    ["abbrMatch", "", "abbrMatch", undefined],
    ["abbrMatch", null, "abbrMatch", undefined],
    ["abbrMatch", "strict", "abbrMatch", "strict"],
    ["hotkey", "", "hotkey", undefined],
    ["hotkey", "   ", "hotkey", undefined],
    ["expandIn", null, "expandIn", undefined],
    ["voiceAlias", ["a", "b"], "voiceAlias", ["a", "b"]],
    ["content", "", "content", ""],
  ])("%s set to %j", (field, value, key, stored) => {
    const changed = withField(file(), field, value);
    if (stored === undefined) expect(key in changed).toBe(false);
    else expect(changed[key]).toEqual(stored);
    // Every other field is as it was.
    const others = (f: SnippetFile) => Object.entries(f).filter(([k]) => k !== key);
    expect(others(changed)).toEqual(others(file()));
  });
});

function storedFile(extra: Partial<SnippetFile> = {}) {
  const lib = homeLibrary();
  const bridge = installFakeBridge(lib.handlers);
  lib.files.set("file_id_1", file(extra));
  return { lib, bridge };
}

describe("saving a field", () => {
  it("reads the stored file again and writes it whole with the one field changed", async () => {
    const { lib, bridge } = storedFile();
    // Changed elsewhere since the editor read it: that change survives.
    lib.files.get("file_id_1")!.content = "changed in another window";
    const saved = await saveFileField("file_id_1", "abbrMatch", "inherit");
    expect(saved.kind).toBe("ok");
    const written = lib.files.get("file_id_1")!;
    expect("abbrMatch" in written).toBe(false);
    expect(written.content).toBe("changed in another window");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["get_file", "update_file"]);
  });

  it("checks a hot key first and writes nothing when it is taken", async () => {
    const { lib, bridge } = storedFile();
    lib.takenHotkeys.set("ctrl+k", "system");
    const saved = await saveFileField("file_id_1", "hotkey", " ctrl+k ");
    expect(saved).toEqual({ kind: "conflict", conflict: { conflict_type: "system", hotkey: "ctrl+k" } });
    expect(bridge.calls[0]).toEqual({ cmd: "check_snippet_hotkey_conflict", args: { hotkey: "ctrl+k", excludeFileKey: "file_id_1" } });
    expect(bridge.count("update_file")).toBe(0);
    expect(lib.files.get("file_id_1")!.hotkey).toBe("ctrl+alt+h");
  });

  it("stores a free hot key trimmed, and removes an emptied one without a check", async () => {
    const { lib, bridge } = storedFile();
    expect((await saveFileField("file_id_1", "hotkey", " ctrl+j ")).kind).toBe("ok");
    expect(lib.files.get("file_id_1")!.hotkey).toBe("ctrl+j");
    expect((await saveFileField("file_id_1", "hotkey", "")).kind).toBe("ok");
    expect("hotkey" in lib.files.get("file_id_1")!).toBe(false);
    expect(bridge.count("check_snippet_hotkey_conflict")).toBe(1);
  });

  it("a conflict check that is not available refuses the hot key", async () => {
    const { lib, bridge } = storedFile();
    delete lib.handlers.check_snippet_hotkey_conflict;
    expect(await saveFileField("file_id_1", "hotkey", "ctrl+j")).toEqual({
      kind: "not-available",
      command: "check_snippet_hotkey_conflict",
    });
    expect(bridge.count("update_file")).toBe(0);
  });

  it("a refused write answers its error and a missing file is named", async () => {
    const { lib } = storedFile();
    lib.failing.set("update_file", "shared_readonly");
    expect(await saveFileField("file_id_1", "abbr", ";x")).toEqual({ kind: "error", message: "shared_readonly" });
    expect(lib.files.get("file_id_1")!.abbr).toBe(";hi");
    expect(await saveFileField("file_id_9", "abbr", ";x")).toEqual({ kind: "error", message: "file file_id_9 not found" });
  });
});

describe("the snippet list's order", () => {
  const s = (key: string, description: string, createdat: string) => ({ key, superKey: "g", description, files: [], createdat });
  const list = [s("a", "beta", "2024-03"), s("b", "Alpha", "2024-01"), s("c", "item 10", "2024-02"), s("d", "item 9", "2024-02")];
  it.each([
    [{ by: "manual", order: "asc" }, ["a", "b", "c", "d"]],
    [{ by: "manual", order: "desc" }, ["d", "c", "b", "a"]],
    [{ by: "description", order: "asc" }, ["b", "a", "d", "c"]],
    [{ by: "createdat", order: "desc" }, ["a", "c", "d", "b"]],
  ] as const)("%j", (config, keys) => {
    expect(sortSnippets(list, config).map((x) => x.key)).toEqual(keys);
  });

  it("a damaged stored order is the group's own", () => {
    localStorage.setItem(SORT_KEY, JSON.stringify({ by: "size", order: "sideways" }));
    expect(readSort()).toEqual({ by: "manual", order: "asc" });
    localStorage.setItem(SORT_KEY, "{not json");
    expect(readSort()).toEqual({ by: "manual", order: "asc" });
  });
});

describe("rows drawn by the virtual list", () => {
  // The rows in view as the virtualiser finds them for a scroll position of
  // `top` in a list of `height` px: the first and last row that any pixel of
  // it shows.
  const inView = (count: number, top: number, height: number) => ({
    startIndex: Math.floor(top / ROW_HEIGHT),
    endIndex: Math.min(count - 1, Math.ceil((top + height) / ROW_HEIGHT) - 1),
    overscan: 8,
    count,
  });
  it.each([
    [10_000, 0, 640, [0, 20 + 16]],
    [10_000, 5000 * ROW_HEIGHT, 640, [4992, 5036]],
    // Within a few rows of scrolling the same rows are drawn.
    [10_000, 5003 * ROW_HEIGHT + 7, 640, [4992, 5037]],
    [10_000, 5002 * ROW_HEIGHT, 640, [4992, 5036]],
    [10_000, 9_999 * ROW_HEIGHT, 640, [9988, 10_000]],
    [3, 0, 640, [0, 3]],
  ])("%i rows at %i px in %i px", (count, top, height, [first, last]) => {
    const drawn = steppedRange(inView(count, top, height));
    expect([drawn[0], drawn.at(-1)! + 1]).toEqual([first, last]);
    expect(drawn).toEqual(Array.from({ length: last! - first! }, (_, i) => first! + i));
  });

  it("draws nothing for an empty list", () => {
    expect(steppedRange({ startIndex: 0, endIndex: -1, overscan: 8, count: 0 })).toEqual([]);
  });
});

describe("the place of a group", () => {
  const g = (key: string, superKey: string, children: string[] = []): Group => ({ key, superKey, title: key, children });
  const root = g("root", "", ["a", "snippet_id_1", "b", "c"]);
  const groups = [g("a", "root", ["a1"]), g("a1", "a", ["a2"]), g("a2", "a1"), g("b", "root"), g("c", "root")];
  const byKey = new Map(groups.map((x) => [x.key, x]));

  it("moves among the sibling groups only, and not past the ends", () => {
    expect(reorderedSiblings(root, byKey, "b", -1)).toEqual(["b", "a", "c"]);
    expect(reorderedSiblings(root, byKey, "a", -1)).toEqual(["a", "b", "c"]);
    expect(reorderedSiblings(root, byKey, "c", 1)).toEqual(["a", "b", "c"]);
  });

  it("never offers its own branch as a new parent", () => {
    expect(moveTargets(root, groups, "a").map((x) => x.key)).toEqual(["b", "c"]);
    expect(moveTargets(root, groups, "a2").map((x) => x.key)).toEqual(["a", "a1", "b", "c"]);
  });
});

describe("the insert bar", () => {
  it.each([
    ["Dear ,", 5, 5, "Dear %filltext&name=field%,", 26],
    ["replace me", 0, 10, "%filltext&name=field%", 21],
    ["", 3, 9, "%filltext&name=field%", 21],
    ["end", 9, 2, "end%filltext&name=field%", 24],
  ])("%j at %i..%i", (text, start, end, result, caret) => {
    expect(insertAt(text, start, end, "%filltext&name=field%")).toEqual({ text: result, caret });
  });
});
