import { describe, expect, it } from "vitest";
import { earlyRows } from "./earlyRows";
import type { Group } from "./library";
import { DEFAULT_SORT, type SortConfig } from "./sortSnippets";

const group = (children: string[]): Group => ({ key: "group_id_1", superKey: "group_root_id_1", title: "G", children });
const snippets = (n: number, prefix = "snippet_id_") => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

describe("earlyRows", () => {
  it.each<[string, Group | undefined, SortConfig, ReturnType<typeof earlyRows>]>([
    ["at most the count, the whole group expected", group(snippets(10)), DEFAULT_SORT, { keys: snippets(4), expected: 10, rest: snippets(10).slice(4) }],
    ["copies of shared snippets too", group(snippets(2, "shared_snippet_id_")), DEFAULT_SORT, { keys: snippets(2, "shared_snippet_id_"), expected: 2, rest: [] }],
    // A sub-group's snippets come where it stands: only the leading ones are known.
    ["up to a sub-group, counting only those", group([...snippets(2), "group_id_9", ...snippets(3)]), DEFAULT_SORT, { keys: snippets(2), expected: 2, rest: null }],
    ["none when the first child is a group", group(["group_id_9", ...snippets(3)]), DEFAULT_SORT, null],
    ["none for an empty group", group([]), DEFAULT_SORT, null],
    ["none for a group not known", undefined, DEFAULT_SORT, null],
    ["none in the group's order reversed", group(snippets(10)), { by: "manual", order: "desc" }, null],
    // The whole list decides which rows of these show.
    ["none for a shared group", { ...group(snippets(3)), key: "shared_group_id_7" }, DEFAULT_SORT, null],
    ["none for a group linked to a shared one", { ...group(snippets(3)), cloudSharedGroupId: "7" } as Group, DEFAULT_SORT, null],
    ["some for a group whose link is empty", { ...group(snippets(3)), cloudSharedGroupId: "" } as Group, DEFAULT_SORT, { keys: snippets(3), expected: 3, rest: [] }],
    ["none sorted by a field", group(snippets(10)), { by: "updatedat", order: "asc" }, null],
  ])("%s", (_name, g, sort, expected) => {
    expect(earlyRows(g, sort, 4)).toEqual(expected);
  });
});
