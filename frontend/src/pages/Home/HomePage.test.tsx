import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "../../App";
import { GlobalConfigProvider } from "../../settings/GlobalConfig";
import HomePage from "./HomePage";
import { seed } from "../../library/testLibrary";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "./homeTestLibrary";
import { SORT_KEY } from "./sortSnippets";
import { ROW_HEIGHT } from "./rowWindow";
import { CHUNK_ROWS, EARLY_ROWS } from "./earlyRows";
import { HEAD_ROWS } from "./library";
import { BUILT_AT_ONCE } from "./GroupTree";
import { runEarlyCalls } from "../../test/earlyCalls";

const rejections = watchPages();
// Whole pages under a loaded machine (the suite runs beside the C++ tests):
// generous limits, since every wait below ends on a condition.
configure({ asyncUtilTimeout: 15_000 });
const waited = { timeout: 15_000 };
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 30));
  });

async function openHome(lib: HomeLibrary, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): Promise<FakeBridge> {
  const bridge = installFakeBridge({ ...ready, ...lib.handlers, ...extra }, "main");
  window.location.hash = "#/";
  render(<App label="main" />);
  await screen.findByRole("button", { name: "New group" });
  await settle();
  return bridge;
}

/** Types into a field and leaves it, as a person tabbing on would. */
async function typeAndLeave(field: HTMLElement, text: string) {
  await act(async () => {
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: text } });
    fireEvent.blur(field);
  });
  await settle();
}

const click = async (element: HTMLElement) => {
  await act(async () => element.click());
  await settle();
};

/** A group of the root with these snippets, chosen in the tree when the page opens. */
function chosenGroup(lib: HomeLibrary, title: string, snippets: Record<string, unknown>[] = []): string {
  const key = seed(lib, title, lib.root.key as string, snippets);
  localStorage.setItem("tavrel-selected-group-keys", JSON.stringify([key]));
  return key;
}

const onlyFile = (lib: HomeLibrary) => [...lib.files.values()][0]!;

describe("building a library in the main window", () => {
  it("a group, then a snippet with an abbreviation and content, through the page's own controls", async () => {
    const lib = homeLibrary();
    await openHome(lib);
    await click(screen.getByRole("button", { name: "New group" }));
    await act(async () => {
      fireEvent.change(screen.getByRole("textbox", { name: "Group name" }), { target: { value: "Greetings" } });
    });
    await click(screen.getByRole("button", { name: "Create group" }));
    const group = await screen.findByRole("button", { name: "Greetings" });
    expect(group.closest("[role=treeitem]")?.getAttribute("aria-selected")).toBe("true");
    expect(JSON.parse(localStorage.getItem("tavrel-selected-group-keys")!)).toEqual([group.dataset.groupKey]);

    await click(screen.getByRole("button", { name: "New snippet" }));
    await typeAndLeave(await screen.findByRole("textbox", { name: "Snippet name" }), "Hello");
    await typeAndLeave(screen.getByRole("textbox", { name: "Abbreviation" }), ";hi");
    await typeAndLeave(screen.getByRole("textbox", { name: "Content" }), "Hello there");

    const snippet = [...lib.snippets.values()][0]!;
    expect(snippet.description).toBe("Hello");
    expect(snippet.superKey).toBe(group.dataset.groupKey);
    expect(onlyFile(lib)).toMatchObject({ abbr: ";hi", content: "Hello there", env: "plain" });
    expect(document.querySelector(`.tvl-snippet-list [data-snippet-key="${snippet.key}"]`)?.textContent).toContain("Hello");
    expect(rejections).toEqual([]);
  });

  it("a match mode of 'inherit' and an emptied hot key leave the stored file", async () => {
    const lib = homeLibrary();
    chosenGroup(lib, "G", [
      { description: "S", public: false, files: [{ filename: "", content: "x", env: "plain", abbr: ";s", abbrMatch: "ignore", hotkey: "ctrl+j", voiceAlias: [] }] },
    ]);
    await openHome(lib);
    const row = await screen.findByText("S");
    await click(row);
    const match = await screen.findByRole("combobox", { name: "Letter case" });
    expect((match as HTMLSelectElement).value).toBe("ignore");
    await act(async () => {
      fireEvent.change(match, { target: { value: "inherit" } });
    });
    await settle();
    await typeAndLeave(screen.getByRole("textbox", { name: "Hot key" }), "");
    const stored = onlyFile(lib);
    expect("abbrMatch" in stored).toBe(false);
    expect("hotkey" in stored).toBe(false);
    expect(stored.abbr).toBe(";s");
  });

  it("a taken hot key is refused with a message and the field shows the stored one", async () => {
    const lib = homeLibrary();
    // Written as the desktop names the keys, asked about as the record keeps them.
    lib.takenHotkeys.set("⌃+K", "snippet");
    chosenGroup(lib, "G", [{ description: "S", public: false, files: [{ filename: "", content: "x", env: "plain", abbr: "", hotkey: "ctrl+j", voiceAlias: [] }] }]);
    const bridge = await openHome(lib);
    await click(await screen.findByText("S"));
    const field = await screen.findByRole("textbox", { name: "Hot key" });
    expect((field as HTMLInputElement).value).toBe("Ctrl+J");
    await typeAndLeave(field, "Ctrl+K");
    expect((await screen.findByRole("alert")).textContent).toContain("Ctrl+K is already taken (another snippet)");
    expect((field as HTMLInputElement).value).toBe("Ctrl+J");
    expect(onlyFile(lib).hotkey).toBe("ctrl+j");
    expect(bridge.count("update_file")).toBe(0);
  });
});

describe("failed commands", () => {
  it("a refused rename shows the back end's text and the old name stays", async () => {
    const lib = homeLibrary();
    const key = chosenGroup(lib, "Work");
    lib.failing.set("update_group_title", "shared_readonly");
    await openHome(lib);
    await click(screen.getByRole("button", { name: "Group settings" }));
    const name = within(screen.getByRole("region", { name: "Group settings" })).getByRole("textbox", { name: "Group name" });
    await typeAndLeave(name, "Play");
    expect((await screen.findByRole("alert")).textContent).toContain("shared_readonly");
    expect((name as HTMLInputElement).value).toBe("Work");
    expect(lib.groups.get(key)!.title).toBe("Work");
    expect(screen.getByRole("button", { name: "Work" })).toBeTruthy();
  });

  it("a refused snippet creation adds nothing and says why", async () => {
    const lib = homeLibrary();
    chosenGroup(lib, "Work");
    lib.failing.set("create_snippet", "Database error: disk full");
    await openHome(lib);
    await click(screen.getByRole("button", { name: "New snippet" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Database error: disk full");
    expect(lib.snippets.size).toBe(0);
    expect(screen.queryByRole("region", { name: "Snippet editor" })).toBeNull();
  });
});

describe("groups", () => {
  it("deleting the chosen group announces it and leaves the choice", async () => {
    const lib = homeLibrary();
    const key = chosenGroup(lib, "Old");
    await openHome(lib);
    await click(screen.getByRole("button", { name: "Group settings" }));
    await click(screen.getByRole("button", { name: "Delete group" }));
    await click(screen.getByRole("button", { name: "Delete “Old” and its snippets" }));
    expect(lib.groups.size).toBe(0);
    expect(lib.emitted).toContainEqual({ event: "current-group-deleted", payload: { groupKey: key } });
    expect(JSON.parse(localStorage.getItem("tavrel-selected-group-keys")!)).toEqual([]);
    expect(screen.queryByRole("button", { name: "Old" })).toBeNull();
  });

  it("sub-groups show once their parent is expanded, and the choice is kept", async () => {
    const lib = homeLibrary();
    const parent = seed(lib, "Parent", lib.root.key as string, []);
    seed(lib, "Child", parent, []);
    await openHome(lib);
    expect(screen.queryByRole("button", { name: "Child" })).toBeNull();
    await click(screen.getByRole("button", { name: "Expand Parent" }));
    expect(screen.getByRole("button", { name: "Child" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("expandedKeys")!)).toEqual([parent]);
  });

  it("groups shared with the user follow the user's own in the tree, and only their prefix can be changed", async () => {
    const lib = homeLibrary();
    seed(lib, "Mine", lib.root.key as string, []);
    const team = { key: "shared_group_id_7", superKey: "", title: "Team phrases", children: ["shared_snippet_id_1"], prefix: "" };
    const prefixes: unknown[] = [];
    await openHome(lib, {
      get_shared_groups: () => [team],
      get_group_all_snippets: ({ key }) =>
        key === team.key ? [{ key: "shared_snippet_id_1", superKey: team.key, description: "Team hello", files: [] }] : [],
      update_group_prefix: ({ key, prefix }) => prefixes.push([key, prefix]),
    });
    const tree = screen.getByRole("tree", { name: "Groups" });
    await vi.waitFor(() => expect(within(tree).getAllByRole("treeitem").map((r) => r.textContent)).toEqual(["Mine0", "Team phrases1"]), waited);
    expect(within(tree).getAllByRole("treeitem")[1]!.dataset.shared).toBe("true");
    await click(within(tree).getByRole("button", { name: "Team phrases" }));
    expect(await screen.findByText("Team hello")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Group settings" }));
    const editor = screen.getByRole("region", { name: "Group settings" });
    expect((within(editor).getByRole("textbox", { name: "Group name" }) as HTMLInputElement).disabled).toBe(true);
    expect((within(editor).getByRole("button", { name: "Delete group" }) as HTMLButtonElement).disabled).toBe(true);
    await typeAndLeave(within(editor).getByRole("textbox", { name: "Abbreviation prefix" }), "t.");
    expect(prefixes).toEqual([[team.key, "t."]]);
    expect(rejections).toEqual([]);
  });

  it("each shared copy shows the user's access level the cloud states give it", async () => {
    const lib = homeLibrary();
    const groups = [
      { key: "shared_group_id_7", superKey: "", title: "Team phrases", children: [] },
      { key: "shared_group_id_8", superKey: "", title: "Sales", children: [], cloudSharedGroupId: "g-sales" },
      { key: "shared_group_id_9", superKey: "", title: "Old", children: [] },
    ];
    await openHome(lib, {
      get_shared_groups: () => groups,
      get_shared_group_states: () => [
        { groupId: "7", orgId: null, title: "Team phrases", abbrPrefix: "", serverVersion: 3, myLevel: "editor" },
        { groupId: "g-sales", orgId: "o1", title: "Sales", abbrPrefix: "", serverVersion: 1, myLevel: "viewer" },
      ],
    });
    const tree = screen.getByRole("tree", { name: "Groups" });
    await vi.waitFor(() => expect(within(tree).getByRole("button", { name: "Team phrases editor" })).toBeTruthy(), { timeout: 15_000 });
    expect(within(tree).getByRole("button", { name: "Sales viewer" })).toBeTruthy();
    expect(within(tree).getByRole("button", { name: "Old" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("a snippet's row shows its name, its abbreviation and its first line; a snippet with neither shows its name alone", async () => {
    const lib = homeLibrary();
    const file = (content: string, abbr: string, env = "plain") => ({ filename: "", content, env, abbr, voiceAlias: [] });
    chosenGroup(lib, "Mail", [
      { description: "Sign-off", public: false, files: [file("\n  Best regards,\nAnn", ";sig")] },
      { description: "Notice", public: false, files: [file("<p><b>Closed</b> today</p><p>Back soon</p>", ";closed", "rich")] },
      { description: "Blank", public: false, files: [file("", "")] },
    ]);
    await openHome(lib);
    const list = await screen.findByRole("listbox", { name: "Snippets" });
    await vi.waitFor(() => expect(within(list).getAllByRole("option")).toHaveLength(3), waited);
    const row = (name: string) => within(list).getAllByRole("option").find((o) => o.querySelector(".tvl-vrow-title")?.textContent === name)!;
    const parts = (name: string) => [...row(name).querySelectorAll(".tvl-vrow-title, .tvl-vrow-abbr, .tvl-vrow-preview")].map((e) => e.textContent);
    expect(parts("Sign-off")).toEqual(["Sign-off", ";sig", "Best regards,"]);
    expect(parts("Notice")).toEqual(["Notice", ";closed", "Closed today"]);
    expect(parts("Blank")).toEqual(["Blank"]);
    expect(rejections).toEqual([]);
  });

  it("cloud sharing says it is not available when its commands are not bound", async () => {
    const lib = homeLibrary();
    chosenGroup(lib, "Team");
    await openHome(lib);
    await click(screen.getByRole("button", { name: "Group settings" }));
    await click(screen.getByRole("button", { name: "Share group…" }));
    expect(document.querySelector('.tvl-share-group [data-state="not-available"]')?.getAttribute("data-command")).toBe("cloud_list_orgs");
    expect(rejections).toEqual([]);
  });
});

/** A chosen group of `count` snippets "Snippet 0", ...; `first` children go before them. */
function bigGroup(lib: HomeLibrary, count: number, first: string[] = []): string {
  const key = chosenGroup(lib, "Big");
  const children = lib.groups.get(key)!.children as string[];
  children.push(...first);
  for (let i = 0; i < count; i++) {
    const s = { key: `snippet_id_${i}`, superKey: key, description: `Snippet ${i}`, files: [] };
    lib.snippets.set(s.key, s);
    children.push(s.key);
  }
  return key;
}

/** The reads by keys: the first rows answered at once, the later chunks when the test says. */
function heldChunks(lib: HomeLibrary) {
  const held: (() => void)[] = [];
  return {
    handler: async (args: Record<string, unknown>) => {
      if ((args.keys as string[]).length > EARLY_ROWS) await new Promise<void>((resolve) => held.push(resolve));
      return lib.handlers.get_snippets_by_keys!(args);
    },
    waiting: () => held.length,
    /** Sends the answers held now. */
    send: () => act(async () => held.splice(0).forEach((send) => send())),
    /** Sends every held answer, and those asked after them, until none is left. */
    sendAll: async () => {
      for (let round = 0; round < 100; round++) {
        await act(async () => held.splice(0).forEach((send) => send()));
        await settle();
        await settle();
        if (held.length === 0) return;
      }
    },
  };
}

/** The main window on a chosen group of 5,000 snippets, its first chunk asked for and held. */
async function openWithChunkHeld(more: (lib: HomeLibrary) => void = () => {}) {
  const lib = homeLibrary();
  bigGroup(lib, 5_000);
  more(lib);
  const reads = heldChunks(lib);
  const bridge = await openHome(lib, { get_snippets_by_keys: reads.handler });
  await vi.waitFor(() => expect(reads.waiting()).toBe(1), waited);
  return { reads, bridge };
}

const keysAsked = (bridge: FakeBridge) => bridge.calls.filter((c) => c.cmd === "get_snippets_by_keys").map((c) => c.args.keys as string[]);

const snippetList = () => document.querySelector<HTMLElement>(".tvl-snippet-list");
const shownKeys = () => [...snippetList()!.querySelectorAll("[data-snippet-key]")].map((row) => row.getAttribute("data-snippet-key"));
const listHeight = () => snippetList()!.querySelector<HTMLElement>(".tvl-vlist-space")!.style.height;
/** The last row drawn: its key, its place and the list's size. */
const lastRow = () => {
  const row = [...snippetList()!.querySelectorAll("[data-snippet-key]")].at(-1)!;
  return { key: row.getAttribute("data-snippet-key"), at: row.getAttribute("aria-posinset"), of: row.getAttribute("aria-setsize") };
};
const press = async (key: string) => {
  await act(async () => {
    fireEvent.keyDown(snippetList()!, { key });
  });
  await settle();
};

/** An answer held back until the test lets it go. */
/** `get_groups` of `lib` whose first answer, the library as it was then, waits for `until`. */
function firstReadHeld(lib: HomeLibrary, until: Promise<void>) {
  const groups = lib.handlers.get_groups!;
  let reads = 0;
  return () => {
    const answer = structuredClone(groups({}));
    return ++reads === 1 ? until.then(() => answer) : answer;
  };
}

function held<T = void>() {
  let release!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (release = resolve));
  return { promise, release };
}

describe("the tree's first rows, before the whole library", () => {
  /** Each row of the tree as level, name and count, and whether it is open. */
  const treeRows = () =>
    within(screen.getByRole("tree", { name: "Groups" }))
      .getAllByRole("treeitem")
      .map((r) => `${r.getAttribute("aria-level")} ${r.textContent} ${r.getAttribute("aria-expanded") ?? "-"}`);
  const release = async (answer: { release: () => void }) => {
    await act(async () => answer.release());
    await settle();
  };

  it("are drawn while the whole library is on its way, in the places the whole tree then keeps", async () => {
    const lib = homeLibrary();
    const root = lib.root.key as string;
    const parent = seed(lib, "Parent", root, [{ description: "One", files: [] }, { description: "Two", files: [] }]);
    seed(lib, "Child", parent, []);
    seed(lib, "Closed", root, []);
    seed(lib, "Inside", seed(lib, "Shut", root, []), []);
    localStorage.setItem("expandedKeys", JSON.stringify([parent]));
    const whole = held();
    const groups = lib.handlers.get_groups!;
    await openHome(lib, { get_groups: () => whole.promise.then(() => groups({})) });
    const first = treeRows();
    expect(first).toEqual(["1 Parent2 true", "2 Child0 -", "1 Closed0 -", "1 Shut0 false"]);
    await release(whole);
    expect(treeRows()).toEqual(first);
    // The whole tree behaves as ever: the closed parent opens.
    await click(screen.getByRole("button", { name: "Expand Shut" }));
    expect(treeRows()).toEqual([...first.slice(0, 3), "1 Shut0 true", "2 Inside0 -"]);
    expect(rejections).toEqual([]);
  });

  it("a sync that ends between the first rows and the whole answer: the tree ends on the library it left", async () => {
    const lib = homeLibrary();
    const root = lib.root.key as string;
    seed(lib, "Before", root, []);
    // The first read is made before the sync and answered after the second.
    const first = held();
    const bridge = await openHome(lib, { get_groups: firstReadHeld(lib, first.promise) });
    expect(treeRows()).toEqual(["1 Before0 -"]);
    seed(lib, "Synced", root, []);
    await act(async () => bridge.fire("sync-completed"));
    await settle();
    expect(treeRows()).toEqual(["1 Before0 -", "1 Synced0 -"]);
    await release(first);
    expect(treeRows()).toEqual(["1 Before0 -", "1 Synced0 -"]);
  });

  it("a library too large to take in at once keeps its first rows until its tree is built, and a sync during the build ends it on the latest library", async () => {
    const lib = homeLibrary();
    const root = lib.root.key as string;
    const parent = seed(lib, "Parent", root, [{ description: "One", files: [] }]);
    seed(lib, "Child", parent, []);
    const children = lib.root.children as string[];
    const many = 4 * BUILT_AT_ONCE;
    for (let i = 0; i < many; i++) {
      const key = `group_id_many_${i}`;
      lib.groups.set(key, { key, superKey: root, title: `Many ${i}`, children: [] });
      children.push(key);
    }
    localStorage.setItem("expandedKeys", JSON.stringify([parent]));
    const first = held();
    const bridge = await openHome(lib, { get_groups: firstReadHeld(lib, first.promise) });
    const head = treeRows();
    expect(head.slice(0, 3)).toEqual(["1 Parent1 true", "2 Child0 -", "1 Many 00 -"]);
    // The whole library is in, its tree a few slices from built: the first rows stay.
    await act(async () => {
      first.release();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(treeRows()).toEqual(head);
    // A sync lands meanwhile, with a group at the top.
    seed(lib, "Synced", root, []);
    children.unshift(children.pop()!);
    await act(async () => bridge.fire("sync-completed"));
    await vi.waitFor(() => expect(treeRows()[0]).toBe("1 Synced0 -"), { timeout: 30_000 });
    expect(treeRows().slice(0, 4)).toEqual(["1 Synced0 -", "1 Parent1 true", "2 Child0 -", "1 Many 00 -"]);
    const row = screen.getByRole("tree", { name: "Groups" }).querySelector("[role=treeitem]")!;
    expect(row.getAttribute("aria-setsize")).toBe(String(many + 3));
    // The whole tree behaves as ever: the parent closes.
    await click(screen.getByRole("button", { name: "Collapse Parent" }));
    expect(treeRows().slice(0, 3)).toEqual(["1 Synced0 -", "1 Parent1 false", "1 Many 00 -"]);
    expect(rejections).toEqual([]);
  }, 60_000);

  it("the page's start has already are in the page's first drawing", async () => {
    const lib = homeLibrary();
    const root = lib.root.key as string;
    const parent = seed(lib, "Parent", root, []);
    seed(lib, "Child", parent, []);
    seed(lib, "Closed", root, []);
    localStorage.setItem("expandedKeys", JSON.stringify([parent]));
    installFakeBridge({ ...ready, ...lib.handlers, get_groups: () => new Promise(() => {}) }, "main");
    window.location.hash = "#/";
    runEarlyCalls();
    await settle();
    // Drawn once, no answer of the page's own taken yet: waiting for the
    // early answer once more drew the window without its rows first.
    render(
      <GlobalConfigProvider>
        <HomePage />
      </GlobalConfigProvider>,
    );
    expect(treeRows()).toEqual(["1 Parent0 true", "2 Child0 -", "1 Closed0 -"]);
    await settle();
    expect(treeRows()).toEqual(["1 Parent0 true", "2 Child0 -", "1 Closed0 -"]);
  });

  it("first rows answered after the whole library leave the whole tree as it is", async () => {
    const lib = homeLibrary();
    const root = lib.root.key as string;
    seed(lib, "A", root, []);
    const late = held();
    const head = lib.handlers.get_group_tree_head!;
    const bridge = await openHome(lib, {
      get_group_tree_head: (args) => {
        const answer = head(args);
        return late.promise.then(() => answer);
      },
    });
    seed(lib, "B", root, []);
    await act(async () => bridge.fire("sync-completed"));
    await settle();
    expect(treeRows()).toEqual(["1 A0 -", "1 B0 -"]);
    await release(late);
    expect(treeRows()).toEqual(["1 A0 -", "1 B0 -"]);
    // Asked once: a page that has the whole library needs no first rows.
    expect(bridge.count("get_group_tree_head")).toBe(1);
  });

  it.each([
    ["main", "#/", 1],
    ["main", "", 1],
    ["main", "#/settings", 0],
    ["settings", "#/", 0],
  ])("the %s window at '%s' asks for them before its script runs %i time(s), and the page takes that answer", async (label, hash, early) => {
    const lib = homeLibrary();
    const parent = seed(lib, "Parent", lib.root.key as string, []);
    seed(lib, "Child", parent, []);
    localStorage.setItem("expandedKeys", JSON.stringify([parent]));
    const bridge = installFakeBridge({ ...ready, ...lib.handlers }, label);
    window.location.hash = hash;
    runEarlyCalls();
    const asked = bridge.calls.filter((c) => c.cmd === "get_group_tree_head").map((c) => c.args);
    expect(asked).toEqual(early ? [{ expanded: [parent], count: HEAD_ROWS }] : []);
    if (!early) return;
    render(<App label="main" />);
    await screen.findByRole("button", { name: "Child" });
    await settle();
    expect(bridge.count("get_group_tree_head")).toBe(1);
  });

  it("the library is read once as the page starts, and again when the account changes", async () => {
    const lib = homeLibrary();
    seed(lib, "Mine", lib.root.key as string, []);
    let accountType = "personal";
    const bridge = await openHome(lib, { get_config: () => ({ accountType }) });
    await vi.waitFor(() => expect(bridge.count("get_config")).toBeGreaterThan(0), waited);
    await settle();
    expect(bridge.count("get_groups")).toBe(1);
    accountType = "team";
    await act(async () => bridge.fire("config:changed"));
    await vi.waitFor(() => expect(bridge.count("get_groups")).toBe(2), waited);
  });
});

describe("a group of 10,000 snippets", () => {
  it("draws only the rows in view and moves the choice with the keys", async () => {
    const lib = homeLibrary();
    bigGroup(lib, 10_000);
    const bridge = await openHome(lib);
    // Once the whole group is in: its rows come a chunk at a time, one a
    // frame, some forty frames, which on a loaded machine outlast a second.
    await vi.waitFor(() => expect(keysAsked(bridge).flat()).toHaveLength(10_000), { timeout: 20_000 });
    await settle();
    const list = snippetList()!;
    const rows = () => list.querySelectorAll("[data-snippet-key]");
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(100);
    expect(list.getAttribute("role")).toBe("listbox");
    await press("End");
    expect(list.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_9999");
    await act(async () => {
      fireEvent.keyDown(list, { key: "ArrowUp" });
    });
    expect(list.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_9998");
    expect(list.querySelector('[data-snippet-key="snippet_id_9998"]')).not.toBeNull();
    expect(list.querySelector('[data-snippet-key="snippet_id_0"]')).toBeNull();
  });

  it("draws the rows of a scroll in the frame that paints it, not in a task after that frame", async () => {
    const lib = homeLibrary();
    bigGroup(lib, 600);
    const bridge = await openHome(lib);
    await vi.waitFor(() => expect(keysAsked(bridge).flat()).toHaveLength(600), waited);
    await settle();
    const list = snippetList()!;
    // Heard after the list's own handler, within the same event: the rows the
    // frame that scrolled will paint.
    const drawn: (string | null)[][] = [];
    list.addEventListener("scroll", () => drawn.push(shownKeys()));
    for (const row of [200, 202, 560]) {
      list.scrollTop = row * ROW_HEIGHT;
      fireEvent.scroll(list);
    }
    // Two rows further draw nothing anew; a jump draws its rows.
    expect(drawn[0]).toContain("snippet_id_200");
    expect(drawn[0]).not.toContain("snippet_id_0");
    expect(drawn[1]).toEqual(drawn[0]);
    expect(drawn[2]).toContain("snippet_id_560");
    expect(drawn[2]).not.toContain("snippet_id_200");
  });

  it("shows its first rows, then the rest in chunks by their keys, in place and keeping the choice", async () => {
    const lib = homeLibrary();
    const key = bigGroup(lib, 10_000);
    const reads = heldChunks(lib);
    const bridge = await openHome(lib, { get_snippets_by_keys: reads.handler });
    await vi.waitFor(() => expect(shownKeys().length).toBeGreaterThan(0), waited);
    const early = shownKeys();
    expect(early.slice(0, 3)).toEqual(["snippet_id_0", "snippet_id_1", "snippet_id_2"]);
    expect(early.length).toBeLessThan(100);
    // As tall as the whole list will be: nothing moves while the rest comes.
    const height = listHeight();
    expect(height).toBe(`${10_000 * ROW_HEIGHT}px`);
    await click(snippetList()!.querySelector<HTMLElement>('[data-snippet-key="snippet_id_2"]')!);
    expect(snippetList()!.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_2");

    // The rest is asked for once the first rows are in, a chunk at a time.
    await vi.waitFor(() => expect(reads.waiting()).toBe(1), waited);
    await reads.sendAll();
    const asked = keysAsked(bridge);
    expect(asked.flat()).toEqual(lib.groups.get(key)!.children);
    expect(asked.length).toBeGreaterThan(2);
    expect(Math.max(...asked.map((k) => k.length))).toBeLessThanOrEqual(CHUNK_ROWS);
    expect(bridge.count("get_group_all_snippets")).toBe(0);
    expect(shownKeys()).toEqual(early);
    expect(listHeight()).toBe(height);
    expect(snippetList()!.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_2");
    await press("End");
    expect(lastRow()).toEqual({ key: "snippet_id_9999", at: "10000", of: "10000" });

    // A reload (a sync ran) keeps the rows on screen until the new whole list.
    await act(async () => bridge.fire("sync-completed"));
    await settle();
    expect(bridge.count("get_snippets_by_keys")).toBe(asked.length);
    expect(bridge.count("get_group_all_snippets")).toBe(1);
    expect(snippetList()!.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_9999");
  });

  // The chosen row is looked up among rows that grow a chunk at a time, and
  // among a sorted copy of them once the order changes.
  it.each<[string, (bridge: FakeBridge, reads: ReturnType<typeof heldChunks>) => Promise<void>, string, string]>([
    [
      "a snippet opened by a hot key before its chunk came is chosen once it comes",
      async (bridge, reads) => {
        await act(async () => bridge.fire("edit-snippet", { snippetKey: "snippet_id_4500" }));
        await screen.findByRole("textbox", { name: "Snippet name" });
        expect(snippetList()!.getAttribute("aria-activedescendant")).toBeNull();
        await reads.sendAll();
      },
      "snippet_id_4500",
      "4501",
    ],
    [
      "the order reversed once every chunk is in keeps the choice in its new place",
      async (_bridge, reads) => {
        await click(snippetList()!.querySelector<HTMLElement>('[data-snippet-key="snippet_id_2"]')!);
        await reads.sendAll();
        await click(screen.getByRole("button", { name: "Sort descending" }));
      },
      "snippet_id_2",
      "9998",
    ],
  ])("%s", async (_name, steps, chosen, place) => {
    const lib = homeLibrary();
    bigGroup(lib, 10_000);
    const reads = heldChunks(lib);
    const bridge = await openHome(lib, { get_snippets_by_keys: reads.handler });
    await vi.waitFor(() => expect(reads.waiting()).toBe(1), waited);
    await steps(bridge, reads);
    expect(reads.waiting()).toBe(0);
    const list = snippetList()!;
    expect(list.getAttribute("aria-activedescendant")).toBe(`tvl-row-${chosen}`);
    // Scrolled into view, in the place the list's order gives it.
    expect(list.querySelector(`[data-snippet-key="${chosen}"]`)?.getAttribute("aria-posinset")).toBe(place);
    expect(rejections).toEqual([]);
  });

  it("takes each chunk in at the start of a frame, and asks for the next one then", async () => {
    // The page's frames, run when the test says.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const frame = async () => {
      await act(async () => frames.splice(0).forEach((callback) => callback(performance.now())));
      await settle();
    };
    try {
      const lib = homeLibrary();
      const children = lib.groups.get(bigGroup(lib, 10_000))!.children as string[];
      const reads = heldChunks(lib);
      const bridge = await openHome(lib, { get_snippets_by_keys: reads.handler });
      await vi.waitFor(() => expect(shownKeys().length).toBeGreaterThan(0), waited);
      await frame();
      await vi.waitFor(() => expect(reads.waiting()).toBe(1), waited);
      await reads.send();
      await settle();
      // Its answer is in, and waits for the next frame: no rows of it yet,
      // no chunk after it asked.
      await press("End");
      expect(lastRow().key).toBe(`snippet_id_${EARLY_ROWS - 1}`);
      expect(keysAsked(bridge)).toHaveLength(2);
      await frame();
      await press("End");
      expect(lastRow()).toEqual({ key: `snippet_id_${EARLY_ROWS + CHUNK_ROWS - 1}`, at: `${EARLY_ROWS + CHUNK_ROWS}`, of: "10000" });
      expect(keysAsked(bridge)).toHaveLength(3);
      expect(keysAsked(bridge)[2]).toEqual(children.slice(EARLY_ROWS + CHUNK_ROWS, EARLY_ROWS + 2 * CHUNK_ROWS));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("leaves out a key that names no snippet, the list packed and as tall as its rows", async () => {
    const lib = homeLibrary();
    const key = bigGroup(lib, 3_000);
    const children = lib.groups.get(key)!.children as string[];
    children.splice(1_500, 0, "snippet_id_gone");
    children.push("snippet_id_gone_too");
    const bridge = await openHome(lib);
    await vi.waitFor(() => expect(listHeight()).toBe(`${3_000 * ROW_HEIGHT}px`), waited);
    expect(bridge.count("get_group_all_snippets")).toBe(0);
    await press("End");
    expect(lastRow()).toEqual({ key: "snippet_id_2999", at: "3000", of: "3000" });
  });

  it("drops the chunks of a group left while they were on their way", async () => {
    const { reads, bridge } = await openWithChunkHeld((lib) => seed(lib, "Small", lib.root.key as string, [{ description: "Only one", files: [] }]));
    await click(screen.getByRole("button", { name: "Small" }));
    await vi.waitFor(() => expect(shownKeys().length).toBe(1), waited);
    const small = shownKeys();
    await reads.sendAll();
    expect(shownKeys()).toEqual(small);
    expect(listHeight()).toBe(`${ROW_HEIGHT}px`);
    // Only the chunk already asked for: none after it.
    expect(keysAsked(bridge).filter((k) => k[0]!.startsWith("snippet_id_") && k.length > EARLY_ROWS)).toHaveLength(1);
  });

  it("reads the whole group after its first rows when a sub-group follows them", async () => {
    const lib = homeLibrary();
    const key = bigGroup(lib, 200);
    const sub = seed(lib, "Sub", key, []);
    lib.snippets.set("snippet_id_inner", { key: "snippet_id_inner", superKey: sub, description: "Inner", files: [] });
    (lib.groups.get(sub)!.children as string[]).push("snippet_id_inner");
    const bridge = await openHome(lib);
    await vi.waitFor(() => expect(bridge.count("get_group_all_snippets")).toBe(1), waited);
    await settle();
    expect(keysAsked(bridge)).toEqual([(lib.groups.get(key)!.children as string[]).slice(0, EARLY_ROWS)]);
    expect(listHeight()).toBe(`${201 * ROW_HEIGHT}px`);
    await press("End");
    expect(lastRow()).toEqual({ key: "snippet_id_inner", at: "201", of: "201" });
  });

  it("drops the chunks on their way when the library reloads, the whole group's rows kept", async () => {
    const { reads, bridge } = await openWithChunkHeld();
    await act(async () => bridge.fire("sync-completed"));
    await vi.waitFor(() => expect(bridge.count("get_group_all_snippets")).toBe(1), waited);
    await settle();
    await reads.sendAll();
    expect(keysAsked(bridge).filter((k) => k.length > EARLY_ROWS)).toHaveLength(1);
    expect(listHeight()).toBe(`${5_000 * ROW_HEIGHT}px`);
    await press("End");
    expect(lastRow()).toEqual({ key: "snippet_id_4999", at: "5000", of: "5000" });
  });

  it("asks for no more chunks once the page is closed", async () => {
    const { reads, bridge } = await openWithChunkHeld();
    const asked = bridge.count("get_snippets_by_keys");
    cleanup();
    await reads.sendAll();
    expect(bridge.count("get_snippets_by_keys")).toBe(asked);
  });

  it("opens the whole group when a chunk cannot be read", async () => {
    const lib = homeLibrary();
    bigGroup(lib, 5_000);
    let reads = 0;
    const bridge = await openHome(lib, {
      get_snippets_by_keys: (args) => {
        if (++reads === 3) throw "Snippet read failed";
        return lib.handlers.get_snippets_by_keys!(args);
      },
    });
    await vi.waitFor(() => expect(bridge.count("get_group_all_snippets")).toBe(1), waited);
    await settle();
    expect(bridge.count("get_snippets_by_keys")).toBe(3);
    expect(listHeight()).toBe(`${5_000 * ROW_HEIGHT}px`);
    await press("End");
    expect(lastRow()).toEqual({ key: "snippet_id_4999", at: "5000", of: "5000" });
    expect(rejections).toEqual([]);
  });

  it("opens the whole group when its first rows cannot be read", async () => {
    const lib = homeLibrary();
    bigGroup(lib, 10_000);
    await openHome(lib, {
      get_snippets_by_keys: () => {
        throw "Snippet read failed";
      },
    });
    await vi.waitFor(() => expect(shownKeys().length).toBeGreaterThan(0), waited);
    expect(shownKeys()[0]).toBe("snippet_id_0");
    await press("End");
    expect(snippetList()!.getAttribute("aria-activedescendant")).toBe("tvl-row-snippet_id_9999");
  });

  it.each([
    ["whose first child is a group", "manual"],
    ["sorted by name", "description"],
  ] as const)("a group %s waits for the whole group", async (_name, by) => {
    const lib = homeLibrary();
    localStorage.setItem(SORT_KEY, JSON.stringify({ by, order: "asc" }));
    const key = chosenGroup(lib, "Big");
    const sub = by === "manual" ? [seed(lib, "Sub", key, [{ description: "Inner", files: [] }])] : [];
    const group = lib.groups.get(key)!;
    // The sub-group's key was added last: put it first.
    group.children = [...sub, ...(group.children as string[]).filter((k) => !sub.includes(k))];
    for (let i = 0; i < 200; i++) {
      const s = { key: `snippet_id_big_${i}`, superKey: key, description: `Snippet ${i}`, files: [] };
      lib.snippets.set(s.key, s);
      (group.children as string[]).push(s.key);
    }
    const bridge = await openHome(lib);
    await vi.waitFor(() => expect(shownKeys().length).toBeGreaterThan(0), waited);
    expect(bridge.count("get_snippets_by_keys")).toBe(0);
    const inner = [...lib.snippets.values()].find((s) => s.description === "Inner");
    expect(shownKeys()[0]).toBe(by === "manual" ? inner!.key : "snippet_id_big_0");
    expect(listHeight()).toBe(`${(200 + sub.length) * ROW_HEIGHT}px`);
  });
});

describe("hot-key events", () => {
  async function withGroup(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const lib = homeLibrary();
    const key = chosenGroup(lib, "Inbox");
    const bridge = await openHome(lib, extra);
    return { lib, bridge, key };
  }
  const fire = async (bridge: FakeBridge, event: string, payload?: unknown) => {
    await act(async () => bridge.fire(event, payload));
    await settle();
    await settle();
  };

  it.each([
    ["edit-snippet", {}, {}, "No snippet has been expanded yet."],
    ["edit-snippet", { snippetKey: "snippet_id_gone" }, {}, "This snippet no longer exists."],
    ["create-from-clipboard", null, { "plugin:clipboard-x|read_text": () => "  " }, "The clipboard holds no text."],
    ["create-from-clipboard", null, {}, "The snippet could not be created."],
  ])("%s %j warns and changes nothing", async (event, payload, extra, text) => {
    const { lib, bridge } = await withGroup(extra);
    await fire(bridge, event, payload);
    await vi.waitFor(() => expect(screen.getAllByRole("status").map((s) => s.textContent).join("\n")).toContain(text), waited);
    expect(lib.snippets.size).toBe(0);
    expect(rejections).toEqual([]);
  });

  it("create-from-clipboard makes a snippet with the clipboard's text and opens it", async () => {
    const { lib, bridge, key } = await withGroup({ "plugin:clipboard-x|read_text": () => "copied text" });
    await fire(bridge, "create-from-clipboard");
    const snippet = [...lib.snippets.values()][0]!;
    expect(snippet.superKey).toBe(key);
    expect(((await screen.findByRole("textbox", { name: "Content" })) as HTMLTextAreaElement).value).toBe("copied text");
  });

  it("edit-snippet opens the named file of that snippet", async () => {
    const lib = homeLibrary();
    const key = seed(lib, "G", lib.root.key as string, [
      { description: "Two files", public: false, files: [
        { filename: "one.txt", content: "first", env: "plain", abbr: "", voiceAlias: [] },
        { filename: "two.txt", content: "second", env: "plain", abbr: "", voiceAlias: [] },
      ] },
    ]);
    const bridge = await openHome(lib);
    const snippet = [...lib.snippets.values()][0]!;
    await fire(bridge, "edit-snippet", { snippetKey: snippet.key, fileKey: (snippet.files as string[])[1] });
    expect(((await screen.findByRole("textbox", { name: "Content" })) as HTMLTextAreaElement).value).toBe("second");
    expect(screen.getByRole("tab", { name: "two.txt" }).getAttribute("aria-selected")).toBe("true");
    expect(JSON.parse(localStorage.getItem("tavrel-selected-group-keys")!)).toEqual([key]);
  });

  it("the open snippet is read again once a sync or an import replaced the library, and not after other syncs", async () => {
    const lib = homeLibrary();
    seed(lib, "G", lib.root.key as string, [
      { description: "Greeting", public: false, files: [{ filename: "a.txt", content: "mine", env: "plain", abbr: "", voiceAlias: [] }] },
    ]);
    const bridge = await openHome(lib);
    const snippet = [...lib.snippets.values()][0]!;
    await fire(bridge, "edit-snippet", { snippetKey: snippet.key });
    const content = () => (screen.getByRole("textbox", { name: "Content" }) as HTMLTextAreaElement).value;
    await vi.waitFor(() => expect(content()).toBe("mine"), waited);
    const fileKey = (snippet.files as string[])[0]!;
    lib.files.set(fileKey, { ...lib.files.get(fileKey)!, content: "theirs" });
    await fire(bridge, "sync-completed", { action: "push" });
    expect(content()).toBe("mine");
    await fire(bridge, "clipboard:history-restored");
    await vi.waitFor(() => expect(content()).toBe("theirs"), waited);
    expect(rejections).toEqual([]);
  });

  it("create-snippet with nothing chosen goes into the first group and shows it", async () => {
    const lib = homeLibrary();
    const key = seed(lib, "First", lib.root.key as string, []);
    seed(lib, "Second", lib.root.key as string, []);
    const bridge = await openHome(lib);
    await fire(bridge, "create-snippet");
    expect(await screen.findByRole("textbox", { name: "Snippet name" })).toBeTruthy();
    expect([...lib.snippets.values()].map((s) => s.superKey)).toEqual([key]);
    expect(JSON.parse(localStorage.getItem("tavrel-selected-group-keys")!)).toEqual([key]);
  });

  it("create-snippet with no group of one's own asks for one", async () => {
    const lib = homeLibrary();
    const bridge = await openHome(lib);
    await fire(bridge, "create-snippet");
    await vi.waitFor(() => expect(screen.getAllByRole("status").map((s) => s.textContent).join("\n")).toContain("Choose a group of your own first"), waited);
    expect(lib.snippets.size).toBe(0);
  });
});

describe("the status bar", () => {
  it("syncs the snippet open in the editor, and follows the one opened next", async () => {
    const lib = homeLibrary();
    chosenGroup(lib, "Inbox", [
      { description: "First", public: false, files: [] },
      { description: "Second", public: false, files: [] },
    ]);
    const [first, second] = [...lib.snippets.values()].map((s) => s.key as string);
    const bridge = await openHome(lib, {
      get_config: () => ({ accountType: "local", webdavEnabled: true, webdavUrl: "https://dav.example/lib", webdavUsername: "me", webdavPassword: "secret" }),
      get_sync_logs: () => [],
      sync_push_snippet: () => ({ success: true, action: "push-snippet", message: "1 snippet synced" }),
    });
    const bar = () => document.querySelector(".tvl-statusbar")!;
    const upload = () => within(bar() as HTMLElement).queryByRole("button", { name: "Upload this snippet" });
    await settle();
    expect(upload()).toBeNull();

    const pushes: unknown[] = [];
    for (const key of [first, second]) {
      await click(document.querySelector<HTMLElement>(`.tvl-snippet-list [data-snippet-key="${key}"]`)!);
      await screen.findByRole("textbox", { name: "Snippet name" });
      await click(await within(bar() as HTMLElement).findByRole("button", { name: "Upload this snippet" }));
      pushes.push({ snippetKey: key });
    }
    expect(bridge.calls.filter((c) => c.cmd === "sync_push_snippet").map((c) => c.args)).toEqual(pushes);
    expect(rejections).toEqual([]);
  });
});
