import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../../App";
import { seed } from "../../library/testLibrary";
import { installFakeBridge } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { treeStep } from "./GroupTree";
import { homeLibrary, type HomeLibrary } from "./homeTestLibrary";
import type { Group, TreeRow } from "./library";
import { dropPlace, dropSteps, stepOverRows, type Dragged, type Place } from "./libraryDrag";

const rejections = watchPages();
configure({ asyncUtilTimeout: 15_000 });
beforeEach(() => {
  cleanup();
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** Opens the main window; a library as large as 100,000 groups may take `limit` to show beside the other suites. */
async function openHome(lib: HomeLibrary, limit = 15_000) {
  const bridge = installFakeBridge({ ...ready, ...lib.handlers }, "main");
  window.location.hash = "#/";
  render(<App label="main" />);
  await screen.findByRole("button", { name: "New group" }, { timeout: limit });
  await act(async () => new Promise((r) => setTimeout(r, 30)));
  return bridge;
}

// root ─ A ─ A1 ─ A1x
//      │    └ A2
//      ├ B
//      └ C
const root: Group = { key: "group_root", superKey: "", title: "root", children: ["group_a", "group_b", "group_c"] };
const tree: Group[] = [
  { key: "group_a", superKey: "group_root", title: "A", children: ["group_a1", "group_a2", "snippet_1"] },
  { key: "group_a1", superKey: "group_a", title: "A1", children: ["group_a1x"] },
  { key: "group_a1x", superKey: "group_a1", title: "A1x", children: [] },
  { key: "group_a2", superKey: "group_a", title: "A2", children: [] },
  { key: "group_b", superKey: "group_root", title: "B", children: ["snippet_2"] },
  { key: "group_c", superKey: "group_root", title: "C", children: [] },
  { key: "shared_group_1", superKey: "", title: "Team", children: [] },
];
const snippet = (key: string): Dragged => ({ kind: "snippet", key, title: key });
const group = (key: string): Dragged => ({ kind: "group", key, title: key });

describe("dropping in the group tree", () => {
  it.each<[string, Dragged, string, Place, unknown[]]>([
    ["a snippet onto another group moves it there", snippet("snippet_2"), "group_a1", "inside",
      [{ command: "move_snippet", args: { key: "snippet_2", targetGroupKey: "group_a1" } }]],
    ["a snippet onto its own group does nothing", snippet("snippet_2"), "group_b", "inside", []],
    ["a snippet onto a shared group does nothing", snippet("snippet_2"), "shared_group_1", "inside", []],
    ["a group onto another's middle goes inside it", group("group_c"), "group_a2", "inside",
      [{ command: "move_group", args: { key: "group_c", targetGroupKey: "group_a2" } }]],
    ["a group onto itself does nothing", group("group_a"), "group_a", "inside", []],
    ["a group into its own sub-group would lose the branch: nothing", group("group_a"), "group_a1x", "inside", []],
    ["a group beside its own sub-group would go inside itself: nothing", group("group_a"), "group_a1", "after", []],
    ["a group above a sibling is placed before it", group("group_c"), "group_a", "before",
      [{ command: "reorder_group_children", args: { groupKey: "group_root", childrenKeys: ["group_c", "group_a", "group_b"] } }]],
    ["a group below the sibling it already follows changes nothing", group("group_b"), "group_a", "after", []],
    ["a group below a group of another parent moves there, then takes its place", group("group_b"), "group_a1", "after",
      [
        { command: "move_group", args: { key: "group_b", targetGroupKey: "group_a" } },
        { command: "reorder_group_children", args: { groupKey: "group_a", childrenKeys: ["group_a1", "group_b", "group_a2"] } },
      ]],
    ["a sub-group above a top group comes up to the root", group("group_a2"), "group_b", "before",
      [
        { command: "move_group", args: { key: "group_a2", targetGroupKey: "group_root" } },
        { command: "reorder_group_children", args: { groupKey: "group_root", childrenKeys: ["group_a", "group_a2", "group_b", "group_c"] } },
      ]],
    ["a shared group is not moved", group("shared_group_1"), "group_a", "inside", []],
  ])("%s", (_name, dragged, target, place, steps) => {
    expect(dropSteps(root, tree, dragged, target, place)).toEqual(steps);
  });

  it.each<[number, Place]>([
    [100, "before"],
    [107, "before"],
    [108, "inside"],
    [124, "inside"],
    [125, "after"],
    [131, "after"],
  ])("a pointer at y %i over a row from 100 to 132 drops %s", (y, place) => {
    expect(dropPlace(y, 100, 32)).toBe(place);
  });
});

describe("a keyboard drag stepping over three rows from 100 to 196", () => {
  it.each<[string, Dragged["kind"], number | null, 1 | -1, number | null]>([
    ["a snippet enters at the first row's middle", "snippet", null, 1, 116],
    ["a snippet entering upwards takes the last row", "snippet", null, -1, 180],
    ["a snippet goes to the next row's middle", "snippet", 116, 1, 148],
    ["a snippet from anywhere in a row goes to the next row", "snippet", 101, 1, 148],
    ["a snippet at the last row goes no further", "snippet", 180, 1, null],
    ["a snippet at the first row goes no higher", "snippet", 116, -1, null],
    ["a point below the rows enters again from the end", "snippet", 400, -1, 180],
    ["a group enters at the first row's upper edge", "group", null, 1, 104],
    ["a group goes from the upper edge to the middle", "group", 104, 1, 116],
    ["a group goes from the middle to the lower edge", "group", 116, 1, 128],
    ["a group goes from the lower edge to the next row's upper edge", "group", 128, 1, 136],
    ["a group between two stops goes to the next", "group", 110, 1, 116],
    ["a group goes back up from the next row's upper edge", "group", 136, -1, 128],
  ])("%s", (_name, kind, y, by, to) => {
    expect(stepOverRows(y, by, kind, 100, 32, 3)).toBe(to);
  });

  it("lands a group on each row's before, inside and after in turn, as the pointer's places are", () => {
    const places: Place[] = [];
    for (let y = stepOverRows(null, 1, "group", 100, 32, 3); y !== null; y = stepOverRows(y, 1, "group", 100, 32, 3)) {
      const row = Math.floor((y - 100) / 32);
      places.push(dropPlace(y, 100 + row * 32, 32));
    }
    expect(places).toEqual(["before", "inside", "after", "before", "inside", "after", "before", "inside", "after"]);
  });

  it("has nowhere to go in an empty tree", () => {
    expect(stepOverRows(null, 1, "snippet", 100, 32, 0)).toBeNull();
  });
});

describe("the group tree's keys", () => {
  const rows: TreeRow[] = [
    { group: tree[0]!, depth: 0 },
    { group: tree[1]!, depth: 1 },
    { group: tree[2]!, depth: 2 },
    { group: tree[3]!, depth: 1 },
    { group: tree[4]!, depth: 0 },
  ];
  it.each<[string, number, number | null]>([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 4, 4],
    ["ArrowUp", 0, 0],
    ["Home", 3, 0],
    ["End", 1, 4],
    ["PageDown", 0, 3],
    ["ArrowLeft", 2, 1],
    ["ArrowLeft", 3, 0],
    ["ArrowLeft", 0, null],
    ["ArrowRight", 0, 1],
    ["ArrowRight", 3, null],
    ["a", 0, null],
  ])("%s from row %i goes to %s", (key, from, to) => {
    expect(treeStep(key, from, rows, 3)).toBe(to);
  });
});

describe("a library of 100,000 groups", () => {
  function bigTree(lib: HomeLibrary, count: number) {
    const children = lib.root.children as string[];
    for (let i = 0; i < count; i++) {
      const key = `group_id_big_${i}`;
      lib.groups.set(key, { key, superKey: lib.root.key, title: `Group ${i}`, children: i === 0 ? ["snippet_id_x", "snippet_id_y"] : [] });
      children.push(key);
    }
  }
  const tree = () => screen.getByRole("tree", { name: "Groups" });
  // Laid out and stepped through, the tree takes seconds of the machine's
  // time; beside the other suites, several times that.
  const waited = { timeout: 15_000 };
  const drawn = () => [...tree().querySelectorAll<HTMLElement>("[data-group-key]")].map((b) => b.dataset.groupKey);

  it("draws only the rows in view with their counts, and the keys reach the last row and back", async () => {
    const lib = homeLibrary();
    bigTree(lib, 100_000);
    await openHome(lib, 45_000);
    await vi.waitFor(() => expect(drawn().length).toBeGreaterThan(0), waited);
    expect(drawn().length).toBeLessThan(100);
    expect(tree().querySelector<HTMLElement>(".tvl-vlist-space")!.style.height).toBe(`${100_000 * 32}px`);
    const first = within(tree()).getByRole("button", { name: "Group 0" }).closest<HTMLElement>("[role=treeitem]")!;
    expect(first.querySelector(".tvl-count")!.textContent).toBe("2");
    // The whole tree is taken in slices after its first rows.
    await vi.waitFor(() => expect(first.getAttribute("aria-setsize")).toBe("100000"), { timeout: 30_000 });
    // One stop for Tab: the first row; the others are reached with the keys.
    const stops = [...tree().querySelectorAll<HTMLElement>("button")].filter((b) => b.tabIndex === 0);
    expect(stops.map((b) => b.textContent)).toEqual(["Group 0"]);

    await act(async () => {
      stops[0]!.focus();
      fireEvent.keyDown(stops[0]!, { key: "End" });
    });
    await vi.waitFor(() => expect((document.activeElement as HTMLElement).dataset.groupKey).toBe("group_id_big_99999"), waited);
    expect(drawn()).not.toContain("group_id_big_0");
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    });
    await vi.waitFor(() => expect((document.activeElement as HTMLElement).dataset.groupKey).toBe("group_id_big_99998"), waited);
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "Home" });
    });
    await vi.waitFor(() => expect((document.activeElement as HTMLElement).dataset.groupKey).toBe("group_id_big_0"), waited);
    expect(rejections).toEqual([]);
  }, 90_000);

  it("Right opens a parent, then goes to its first sub-group; Left goes back up, then closes it", async () => {
    const lib = homeLibrary();
    const parent = seed(lib, "Parent", lib.root.key as string, []);
    seed(lib, "Child", parent, []);
    await openHome(lib);
    const parentButton = within(tree()).getByRole("button", { name: "Parent" });
    await act(async () => {
      parentButton.focus();
      fireEvent.keyDown(parentButton, { key: "ArrowRight" });
    });
    await within(tree()).findByRole("button", { name: "Child" });
    expect(JSON.parse(localStorage.getItem("expandedKeys")!)).toEqual([parent]);
    await act(async () => {
      fireEvent.keyDown(within(tree()).getByRole("button", { name: "Parent" }), { key: "ArrowRight" });
    });
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe("Child"));
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    });
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe("Parent"));
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    });
    await vi.waitFor(() => expect(within(tree()).queryByRole("button", { name: "Child" })).toBeNull());
  });
});

describe("the snippet list's tools", () => {
  it("the plug-in developer page is in the developer tools' menu, reached with the keyboard", async () => {
    const lib = homeLibrary();
    const key = seed(lib, "Work", lib.root.key as string, []);
    localStorage.setItem("tavrel-selected-group-keys", JSON.stringify([key]));
    await openHome(lib);
    expect(screen.queryByRole("button", { name: "Plug-in developer page" })).toBeNull();
    const tools = await screen.findByRole("button", { name: "Developer tools" });
    await act(async () => {
      tools.focus();
      fireEvent.keyDown(tools, { key: "Enter" });
    });
    const entry = await screen.findByRole("menuitem", { name: "Plug-in developer page" });
    await act(async () => {
      fireEvent.keyDown(entry, { key: "Enter" });
    });
    await vi.waitFor(() => expect(window.location.hash).toBe("#/plugin-dev"));
  });
});

describe("dragging by keyboard", () => {
  // jsdom lays nothing out: the tree stands at the left, 400 pixels tall
  // from y 100, the snippet list beside it.
  function layOut() {
    const at = (left: number, top: number, width: number, height: number) =>
      ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("tvl-group-tree-list")) return at(0, 100, 200, 400);
      if (this.classList.contains("tvl-drag-source") || this.classList.contains("tvl-snippet-list")) return at(220, 100, 400, 400);
      return at(0, 0, 0, 0);
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("tvl-group-tree-list") || this.classList.contains("tvl-snippet-list") ? 400 : 0;
    });
  }
  const key = async (target: Element, code: string) => {
    await act(async () => {
      fireEvent.keyDown(target, { code, key: code === "Space" ? " " : code });
      await new Promise((r) => setTimeout(r, 20));
    });
  };
  function library() {
    const lib = homeLibrary();
    const mail = seed(lib, "Mail", lib.root.key as string, [
      { description: "Thanks", public: false, files: [] },
      { description: "Sign-off", public: false, files: [] },
    ]);
    const work = seed(lib, "Work", lib.root.key as string, []);
    const clients = seed(lib, "Clients", lib.root.key as string, []);
    localStorage.setItem("tavrel-selected-group-keys", JSON.stringify([mail]));
    return { lib, mail, work, clients };
  }
  async function liftThanks(lib: HomeLibrary) {
    layOut();
    const bridge = await openHome(lib);
    const list = await screen.findByRole("listbox", { name: "Snippets" });
    await act(async () => fireEvent.click(await within(list).findByText("Thanks")));
    await key(list, "Space");
    return { bridge, list };
  }

  it("Space lifts the chosen snippet, the arrows step over the groups and Space drops it on the one reached", async () => {
    const { lib, clients } = library();
    const { bridge, list } = await liftThanks(lib);
    const chosen = document.querySelector(".tvl-vrow-active")?.textContent;
    for (const step of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "ArrowDown"]) await key(list, step);
    // The arrows moved the drag, not the list's choice.
    expect(document.querySelector(".tvl-vrow-active")?.textContent).toBe(chosen);
    expect(document.querySelector("[data-drop]")?.textContent).toContain("Clients");
    await key(list, "Space");
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "move_snippet").map((c) => c.args.targetGroupKey)).toEqual([clients]));
    // The next snippet is lifted as the first was.
    await act(async () => fireEvent.click(await within(list).findByText("Sign-off")));
    await key(list, "Space");
    await key(list, "ArrowDown");
    expect(document.querySelector("[data-drop]")?.textContent).toContain("Mail");
    await key(list, "Escape");
    expect(rejections).toEqual([]);
  });

  it("a shared group, last in the tree, is stepped over but not marked, and a drop there sends nothing", async () => {
    const { lib } = library();
    lib.handlers.get_shared_groups = () => [{ key: "shared_group_id_7", superKey: "", title: "Team", children: [] }];
    const { bridge, list } = await liftThanks(lib);
    for (let i = 0; i < 4; i++) await key(list, "ArrowDown");
    expect(document.querySelector("[data-drop]")).toBeNull();
    await key(list, "Space");
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(bridge.count("move_snippet")).toBe(0);
    expect(rejections).toEqual([]);
  });

  it("Escape puts the snippet back, and a drop on its own group sends nothing", async () => {
    const { lib } = library();
    const { bridge, list } = await liftThanks(lib);
    await key(list, "ArrowDown");
    await key(list, "ArrowDown");
    await key(list, "Escape");
    expect(document.querySelector("[data-drop]")).toBeNull();
    await key(list, "Space");
    await key(list, "ArrowDown");
    await key(list, "Space");
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(bridge.count("move_snippet")).toBe(0);
    expect(rejections).toEqual([]);
  });

  it("a chosen group lifted with Space is marked before, then inside another as it is stepped, and dropped inside it", async () => {
    const { lib, mail, work } = library();
    layOut();
    const bridge = await openHome(lib);
    const tree = screen.getByRole("tree", { name: "Groups" });
    const workRow = within(tree).getByRole("button", { name: "Work" });
    workRow.focus();
    // Space on a group not chosen chooses it, as a button's Space does; on the chosen one it lifts it.
    await key(workRow, "Space");
    expect(tree.querySelector(".tvl-drag-chip, [data-dragging]")).toBeNull();
    await act(async () => fireEvent.click(workRow));
    await key(workRow, "Space");
    // Mail's upper edge, middle: inside Mail.
    await key(workRow, "ArrowDown");
    expect(tree.querySelector("[data-drop]")?.getAttribute("data-drop")).toBe("before");
    await key(workRow, "ArrowDown");
    expect(tree.querySelector("[data-drop]")?.getAttribute("data-drop")).toBe("inside");
    await key(workRow, "Space");
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "move_group").map((c) => c.args)).toEqual([{ key: work, targetGroupKey: mail }]));
    expect(rejections).toEqual([]);
  });
});
