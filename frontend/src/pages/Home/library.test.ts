import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { groupRows, loadGroups, type Group } from "./library";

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
