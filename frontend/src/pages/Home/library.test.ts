import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { groupRows, loadGroups, treeBuild, wholeTree, type Group } from "./library";

const g = (key: string, children: string[] = [], superKey = "root"): Group => ({ key, superKey, title: key, children });

afterEach(() => {
  delete window.__TAVREL__;
});

describe("group tree", () => {
  it("follows each parent's order, depth first", () => {
    const root = g("root", ["b", "a"], "");
    const rows = groupRows(root, [g("a"), g("b", ["c"]), g("c", [], "b")]);
    expect(rows.map((r) => [r.group.key, r.depth])).toEqual([
      ["b", 0],
      ["c", 1],
      ["a", 0],
    ]);
  });

  it("keeps unlisted groups and survives a cycle", () => {
    const root = g("root", ["a", "missing"], "");
    const rows = groupRows(root, [g("a", ["b"]), g("b", ["a"]), g("stray")]);
    expect(rows.map((r) => r.group.key)).toEqual(["a", "b", "stray"]);
  });

  it("keeps an unlisted group when another one comes twice, each with one row", () => {
    const root = g("root", ["a", "b"], "");
    const rows = groupRows(root, [g("a"), g("b"), g("a"), g("stray")]);
    expect(rows.map((r) => [r.group.key, r.depth])).toEqual([
      ["a", 0],
      ["b", 0],
      ["stray", 0],
    ]);
  });
});

describe("the whole tree, built a step at a time", () => {
  /** A chain of `depth` groups, each inside the one before. */
  const chain = (depth: number) => {
    const groups = Array.from({ length: depth }, (_, i) => g(`n${i}`, i + 1 < depth ? [`n${i + 1}`] : [], i === 0 ? "root" : `n${i - 1}`));
    return { root: g("root", ["n0"], ""), groups };
  };
  const flat = (count: number) => {
    const groups = Array.from({ length: count }, (_, i) => g(`f${i}`, i % 3 === 0 ? ["snippet_a", "snippet_b"] : []));
    return { root: g("root", [...groups.map((x) => x.key).reverse(), "missing"], ""), groups };
  };

  it.each([
    ["a cycle and a group no parent lists", { root: g("root", ["a", "missing"], ""), groups: [g("a", ["b"]), g("b", ["a"]), g("stray", ["a"])] }],
    ["a group listed twice", { root: g("root", ["a", "b", "a"], ""), groups: [g("a", ["b"]), g("b"), g("a")] }],
    ["30,000 groups in a reversed order, with snippets", flat(30_000)],
    ["30,000 groups, each inside the one before", chain(30_000)],
  ])("%s: the same rows and groups by key as built at once, over several steps when large", (_, { root, groups }) => {
    const steps = treeBuild(root, groups);
    let taken = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) taken++;
    const built = step.value;
    expect(built.rows).toEqual(groupRows(root, groups));
    expect(built.rows).toEqual(wholeTree(root, groups).rows);
    expect([...built.byKey.keys()]).toEqual([...new Set(groups.map((x) => x.key))]);
    if (groups.length > 10_000) expect(taken).toBeGreaterThan(10);
  });

  it("a chain of 50,000 nested groups gives each its row at its depth, where a walk that called itself ran out of stack", () => {
    const { root, groups } = chain(50_000);
    const rows = groupRows(root, groups);
    expect(rows).toHaveLength(50_000);
    expect(rows.at(-1)).toEqual({ group: groups.at(-1), depth: 49_999 });
  });
});

describe("loading the groups", () => {
  it("makes the root when there is none, and reads the group it made", async () => {
    let made = false;
    const bridge = installFakeBridge({
      // As the back end answers: the new root's key.
      create_root_group: () => {
        made = true;
        return "root";
      },
      // None without a root; the root last.
      get_groups: () => (made ? [g("x"), g("group_root_id_1", ["x"], "")] : []),
    });
    const answer = await loadGroups();
    expect(answer.kind).toBe("ok");
    expect(bridge.count("create_root_group")).toBe(1);
    if (answer.kind === "ok") {
      expect(answer.value.root).toEqual(g("group_root_id_1", ["x"], ""));
      expect(answer.value.groups.map((x) => x.key)).toEqual(["x"]);
    }
  });

  it("an unbound library is not available", async () => {
    installFakeBridge();
    await expect(loadGroups()).resolves.toEqual({ kind: "not-available", command: "get_groups" });
  });
});
