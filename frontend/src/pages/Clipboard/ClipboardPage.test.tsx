import { Profiler, useLayoutEffect, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { App, startSetupWait } from "../../App";
import { preloadPage } from "../../routes/Router";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { ready, watchPages } from "../../test/pageHarness";
import { deferred, openPanel } from "../../test/panelHarness";
import { runEarlyCalls, settle } from "../../test/earlyCalls";
import { entry } from "./testHistory";

const rejections = watchPages();

/** A store of `count` entries served in pages, as the back end does. */
function store(count: number, extra: Record<string, Handler> = {}): Record<string, Handler> {
  let items = Array.from({ length: count }, (_, i) => entry(i));
  const ok = () => null;
  return {
    get_clipboard_history: ({ limit, offset }) => items.slice(Number(offset), Number(offset) + Number(limit)),
    search_clipboard_history: ({ query, limit, offset }) =>
      items.filter((i) => i.search.includes(String(query))).slice(Number(offset ?? 0), Number(offset ?? 0) + Number(limit ?? 50)),
    get_clipboard_config: () => ({ autoPaste: "double", preserveClipboardOnSelect: true, pastePlain: false }),
    delete_clipboard_item: ({ id }) => {
      items = items.filter((i) => i.id !== id);
      return null;
    },
    update_clipboard_item: ok,
    "plugin:event|emit": ok,
    begin_clipboard_paste_session: ok,
    "plugin:clipboard-x|write_text": ok,
    run_and_toggle_clipboard_window: ok,
    clipboard_search_ready: ok,
    clipboard_enter_unused: ok,
    hold_clipboard_keys: ok,
    ...extra,
  };
}

const open = (handlers: Record<string, Handler>) => openPanel("#/clipboard", "clipboard", handlers, "get_clipboard_history");

const ids = () => Array.from(document.querySelectorAll("[data-clipboard-id]"), (r) => r.getAttribute("data-clipboard-id"));
const selectedId = () => document.querySelector('[aria-selected="true"]')?.getAttribute("data-clipboard-id");
const key = (init: KeyboardEventInit, target: Window | Element = window) =>
  act(async () => {
    fireEvent.keyDown(target, init);
  });

/**
 * The panel's window up to its first render, as the program opens it once
 * it runs: the page's early calls answered, then what its script does
 * before rendering (the wait for the back end, the page's script and
 * history asked for).
 */
/** A store of three entries whose history answers wait until `held` is resolved. */
function withHistoryHeld() {
  const served = store(3);
  const held = deferred<void>();
  const bridge = installFakeBridge(
    {
      ...ready,
      ...served,
      get_clipboard_history: async (args) => {
        await held.promise;
        return served.get_clipboard_history!(args);
      },
    },
    "clipboard",
  );
  return { bridge, held };
}

async function startWindow(beforeScript: () => void = () => {}) {
  window.location.hash = "#/clipboard";
  runEarlyCalls();
  await settle();
  beforeScript();
  startSetupWait();
  preloadPage("/clipboard");
  await import("./ClipboardPage");
  await settle();
}

describe("the clipboard page", () => {
  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("get_clipboard_history");
    expect(rejections).toEqual([]);
  });

  it.each([
    ["answered", 1],
    ["failed", 2],
  ])("shows the first page asked for as the window booted, asking again only when that ask %s", async (outcome, asks) => {
    const served = store(120);
    let early = outcome === "failed";
    const bridge = installFakeBridge(
      {
        ...ready,
        ...served,
        get_clipboard_history: (args) => {
          if (!early) return served.get_clipboard_history!(args);
          early = false;
          throw "the store is not open yet";
        },
      },
      "clipboard",
    );
    window.location.hash = "#/clipboard";
    preloadPage("/clipboard");
    await vi.waitFor(() => expect(bridge.count("get_clipboard_history")).toBe(1), { timeout: 20_000 });
    render(<App label="clipboard" />);
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), { timeout: 20_000 });
    expect(bridge.calls.filter((c) => c.cmd === "get_clipboard_history" && c.args.offset === 0)).toHaveLength(asks);
    expect(screen.queryByText("the store is not open yet")).toBeNull();
  });

  it("shows a page already answered in its first frame, never the empty history before it", async () => {
    const bridge = installFakeBridge({ ...ready, ...store(120) }, "clipboard");
    window.location.hash = "#/clipboard";
    preloadPage("/clipboard");
    await vi.waitFor(() => expect(bridge.count("get_clipboard_history")).toBe(1), { timeout: 20_000 });
    await import("./ClipboardPage");
    await new Promise((resolve) => setTimeout(resolve, 0));
    let emptyShown = false;
    const watch = new MutationObserver(() => {
      emptyShown ||= document.querySelector(".tvl-empty") !== null;
    });
    watch.observe(document.body, { childList: true, subtree: true });
    render(<App label="clipboard" />);
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), { timeout: 20_000 });
    watch.disconnect();
    expect(emptyShown).toBe(false);
    expect(bridge.count("get_clipboard_history")).toBe(1);
    // The page went on from the early page: the next one starts after it.
    const list = document.querySelector(".tvl-clipboard-list") as HTMLElement;
    await act(async () => {
      list.scrollTop = 88 * 40;
      fireEvent.scroll(list);
      await new Promise((r) => setTimeout(r, 50));
    });
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "get_clipboard_history").map((c) => c.args.offset)).toEqual([0, 50]));
  });

  it("opened once the program runs, has its rows in its first commit, and keeps them when it finds the list lower than the window", async () => {
    const bridge = installFakeBridge({ ...ready, ...store(10_000) }, "clipboard");
    // The bar above the list and the buttons below take some of the window's 768 px.
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("tvl-clipboard-list") ? 600 : 0;
    });
    await startWindow();
    let firstCommit: string[] | null = null;
    function FirstCommit({ children }: { children: ReactNode }) {
      useLayoutEffect(() => {
        firstCommit = ids() as string[];
      }, []);
      return children;
    }
    render(
      <FirstCommit>
        <App label="clipboard" />
      </FirstCommit>,
    );
    // 768 px of window: 9 rows and 6 beyond.
    expect(firstCommit).toEqual(Array.from({ length: 15 }, (_, i) => `c${i}`));
    // Rendered and laid out once: the rows beyond the list's end stay.
    await act(async () => settle());
    expect(ids()).toEqual(firstCommit);
    expect(bridge.count("get_setup_status")).toBe(1);
    expect(bridge.count("get_clipboard_history")).toBe(1);
  });

  // The store's answer holds the entries recorded before it was made; one
  // recorded while it was on its way, even before the page rendered, comes
  // by its event and must not be replaced by the answer.
  it.each([
    ["while the first page is on its way", "rendered"],
    ["before the page listens itself", "script"],
    ["before the page's script runs", "start"],
  ])("keeps an entry recorded %s", async (_when, after) => {
    const { bridge, held } = withHistoryHeld();
    const copied = entry(9, { createTime: "2026-12-18T10:00:00Z" });
    const copy = () => bridge.fire("clipboard:item-recorded", copied);
    await startWindow(after === "start" ? copy : undefined);
    if (after === "script") await act(async () => copy());
    render(<App label="clipboard" />);
    await vi.waitFor(() => expect(document.querySelector(".tvl-clipboard")).not.toBeNull());
    if (after === "rendered") await act(async () => copy());
    await act(async () => held.resolve());
    await vi.waitFor(() => expect(ids()).toEqual(["c9", "c0", "c1", "c2"]));
    // The page's start listened for it once, and the page itself once, for as long as it shows.
    expect(bridge.listeners("clipboard:item-recorded")).toBe(1);
    cleanup();
    await vi.waitFor(() => expect(bridge.listeners("clipboard:item-recorded")).toBe(0));
  });

  it("opened before its history arrived, shows the list once it does and never the empty history before it", async () => {
    const { held } = withHistoryHeld();
    await startWindow();
    // Every empty state put in or taken out, also one replaced before the
    // observer heard of it.
    let emptyShown = false;
    const isEmpty = (node: Node) => node instanceof Element && (node.matches(".tvl-empty") || node.querySelector(".tvl-empty") !== null);
    const watch = new MutationObserver((records) => {
      emptyShown ||= records.some((r) => [...r.addedNodes, ...r.removedNodes].some(isEmpty));
    });
    watch.observe(document.body, { childList: true, subtree: true });
    render(<App label="clipboard" />);
    expect(document.querySelector(".tvl-clipboard")).not.toBeNull();
    await act(async () => held.resolve());
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    watch.disconnect();
    expect(emptyShown).toBe(false);
  });

  it("renders only the rows near the view of a long history and loads the next page at its end", async () => {
    const bridge = await open(store(10_000));
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"));
    const list = document.querySelector(".tvl-clipboard-list") as HTMLElement;
    // 768 px of view: 9 rows and 6 beyond.
    expect(ids()).toHaveLength(15);
    expect(list.firstElementChild!.getAttribute("style")).toContain(`height: ${50 * 88 - 8 + 52}px`);

    await act(async () => {
      list.scrollTop = 88 * 40;
      fireEvent.scroll(list);
      await new Promise((r) => setTimeout(r, 50));
    });
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "get_clipboard_history" && c.args.offset === 50)).toBe(true));
    expect(ids()[0]).toBe("c34");
    expect(ids().length).toBeLessThan(25);
    expect(rejections).toEqual([]);
  });

  it("shows every text of its own with the first script's texts alone, never a key", async () => {
    await open(store(3));
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    fireEvent.click(screen.getByRole("button", { name: "Select several" }));
    const shown = [document.body.textContent ?? ""];
    document.querySelectorAll("[aria-label], [placeholder]").forEach((el) => {
      shown.push(el.getAttribute("aria-label") ?? "", el.getAttribute("placeholder") ?? "");
    });
    expect(shown.join(" ")).not.toMatch(/\b[a-z]+[A-Za-z]*\.[a-z][A-Za-z.]*\b/);
    expect(document.title).toBe("Clipboard history");
  });

  it("moves with the keys and pastes the chosen entry in order", async () => {
    const bridge = await open(store(5));
    await vi.waitFor(() => expect(selectedId()).toBe("c0"));
    await key({ key: "ArrowUp" });
    expect(selectedId()).toBe("c4");
    await key({ key: "£", code: "Digit3", altKey: true });
    expect(selectedId()).toBe("c2");
    await key({ key: "Enter" });
    const steps = bridge.calls
      .slice(bridge.calls.findIndex((c) => c.args.event === "clipboard-listener-pause"))
      .map((c) => (c.cmd === "plugin:event|emit" ? String(c.args.event) : c.cmd));
    expect(steps.slice(0, 4)).toEqual([
      "clipboard-listener-pause",
      "begin_clipboard_paste_session",
      "plugin:clipboard-x|write_text",
      "run_and_toggle_clipboard_window",
    ]);
    expect(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|write_text")!.args).toEqual({ text: "entry 2" });
  });

  it("starts each opening once, in an empty search whose field has the keys before it says so for that opening", async () => {
    // What the field held, whether it had the keys, and the opening named, as the back end heard it was ready.
    const heard: [string, boolean, unknown][] = [];
    const bridge = await open(
      store(3, {
        clipboard_search_ready: ({ opening }) => {
          const box = document.querySelector<HTMLInputElement>("input[type=search]");
          heard.push([box?.value ?? "no field", document.activeElement === box, opening]);
          return null;
        },
      }),
    );
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    const search = document.querySelector<HTMLInputElement>("input[type=search]")!;
    const opened = (opening: number) => act(async () => bridge.fire("clipboard-opened", { opening }));
    // Up and drawn, it has heard of no opening: it says nothing.
    expect(heard).toEqual([]);

    await opened(1);
    expect(heard).toEqual([["", true, 1]]);
    fireEvent.change(search, { target: { value: "entry 2" } });
    await vi.waitFor(() => expect(ids()).toEqual(["c2"]));
    // The same opening heard again keeps the keys its field was given.
    await opened(1);
    expect(search.value).toBe("entry 2");
    act(() => search.blur());
    await opened(3);
    expect(heard.at(-1)).toEqual(["", true, 3]);
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    fireEvent.change(search, { target: { value: "entry 1" } });
    // An earlier opening heard late changes nothing either.
    await opened(2);
    expect(search.value).toBe("entry 1");
    expect(heard.map(([, , opening]) => opening)).toEqual([1, 3]);
  });

  it("gives back the keys held from an Enter that pastes nothing, and leaves them to a paste that holds them", async () => {
    const cases = [
      { what: "Enter", init: { key: "Enter" }, kept: false, pastes: true, givesBack: false },
      { what: "Control+Enter", init: { key: "Enter", ctrlKey: true }, kept: false, pastes: true, givesBack: false },
      { what: "Shift+Enter, a copy", init: { key: "Enter", shiftKey: true }, kept: false, pastes: false, givesBack: true },
      { what: "Enter, the panel kept on screen", init: { key: "Enter" }, kept: true, pastes: true, givesBack: true },
      { what: "Enter in an empty history", init: { key: "Enter" }, kept: false, count: 0, pastes: false, givesBack: true },
    ];
    for (const c of cases) {
      const bridge = await open(
        store(c.count ?? 3, {
          get_clipboard_config: () => ({ autoPaste: "double", preserveClipboardOnSelect: true, pastePlain: false, pasteThenReturnFocus: c.kept }),
          paste_then_return_to_clipboard_window: () => null,
        }),
      );
      if (c.count === 0) await screen.findByText("The clipboard history is empty.");
      else await vi.waitFor(() => expect(selectedId()).toBe("c0"));
      // The settings read: whether the panel is kept comes from them.
      await vi.waitFor(() => expect(bridge.count("get_clipboard_config")).toBeGreaterThan(0));
      await act(async () => {});
      await key(c.init, document.querySelector("input[type=search]")!);
      // After every handler of the key has run.
      await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
      const paste = c.kept ? "paste_then_return_to_clipboard_window" : "run_and_toggle_clipboard_window";
      if (c.pastes) await vi.waitFor(() => expect(bridge.count(paste), c.what).toBe(1));
      else expect(bridge.count(paste), c.what).toBe(0);
      expect(bridge.count("clipboard_enter_unused"), c.what).toBe(c.givesBack ? 1 : 0);
      cleanup();
    }
  });

  it("answers the keys the back end forwards while it is not the key window", async () => {
    const bridge = await open(store(3));
    await vi.waitFor(() => expect(selectedId()).toBe("c0"));
    await act(async () => bridge.fire("clipboard-nav", { key: "ArrowDown", code: "ArrowDown", ctrl: false, shift: false, alt: false }));
    expect(selectedId()).toBe("c1");
    await act(async () => bridge.fire("clipboard-nav", { key: "Enter", code: "Enter", ctrl: true, shift: false, alt: false }));
    expect(bridge.calls.find((c) => c.cmd === "plugin:clipboard-x|write_text")!.args).toEqual({ text: "entry 1" });
  });

  it("puts a recorded entry on top, moving one with the same content", async () => {
    const bridge = await open(store(3));
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    await act(async () => bridge.fire("clipboard:item-recorded", entry(9, { hash: "h2", createTime: "2026-12-18T10:00:00Z" })));
    expect(ids()).toEqual(["c9", "c0", "c1"]);
    await act(async () => bridge.fire("clipboard:item-recorded", entry(7)));
    expect(ids()).toEqual(["c7", "c9", "c0", "c1"]);
  });

  it("deletes with the Delete key, but Backspace in the search box edits the search", async () => {
    const bridge = await open(store(3));
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]));
    const search = screen.getByRole("searchbox");
    await key({ key: "Backspace" }, search);
    expect(bridge.count("delete_clipboard_item")).toBe(0);
    await key({ key: "ArrowDown" });
    await key({ key: "Delete" });
    expect(bridge.calls.find((c) => c.cmd === "delete_clipboard_item")!.args).toEqual({ id: "c1" });
    expect(ids()).toEqual(["c0", "c2"]);
    expect(selectedId()).toBe("c2");
  });

  it("searches the store and keeps only favourites when asked", async () => {
    const bridge = await open(
      store(0, {
        // Favourites on the first and third page only.
        search_clipboard_history: ({ offset }) =>
          ({ 0: [entry(1, { favorite: true }), entry(2)], 2: [entry(3)], 3: [entry(4, { favorite: true })] })[Number(offset)] ?? [],
      }),
    );
    fireEvent.click(screen.getByRole("checkbox", { name: "Favourites" }));
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "entry" } });
    });
    await vi.waitFor(() => expect(ids()).toEqual(["c1", "c4"]));
    // The last, empty page may still be on its way once the rows show.
    await vi.waitFor(() =>
      expect(bridge.calls.filter((c) => c.cmd === "search_clipboard_history").map((c) => c.args)).toEqual([
        { query: "entry", limit: 50, offset: 0 },
        { query: "entry", limit: 50, offset: 2 },
        { query: "entry", limit: 50, offset: 3 },
        { query: "entry", limit: 50, offset: 4 },
      ]),
    );
    expect(ids()).toEqual(["c1", "c4"]);
  });

  it("a failed paste is shown and the recorder still resumes", async () => {
    const bridge = await open(store(2, { "plugin:clipboard-x|write_text": () => Promise.reject("clipboard busy") }));
    await vi.waitFor(() => expect(selectedId()).toBe("c0"));
    await key({ key: "Enter", ctrlKey: true });
    expect((await screen.findByRole("alert")).textContent).toBe("clipboard busy");
    await vi.waitFor(() => expect(bridge.calls.at(-1)!.args.event).toBe("clipboard-listener-resume"), { timeout: 2000 });
    expect(rejections).toEqual([]);
  });
});

describe("the clipboard page's context menu and its clearing", () => {
  const list = () => screen.getByRole("listbox", { name: "Clipboard history" });
  const row = (id: string) => document.querySelector<HTMLElement>(`[data-clipboard-id="${id}"]`)!;
  // Beside the other suites a render can take longer than the second a find
  // or a wait has by default; the focus comes back in a task after the menu
  // is gone, which such a machine may run seconds later.
  const waited = { timeout: 10_000 };
  const findMenu = () => screen.findByRole("menu", {}, waited);
  const menuNames = (menu: HTMLElement) => within(menu).getAllByRole("menuitem").map((item) => item.textContent);
  const choose = (menu: HTMLElement, name: string) =>
    act(async () => {
      fireEvent.keyDown(within(menu).getByRole("menuitem", { name }), { key: "Enter" });
    });

  it("acts on the row under the pointer, and from the menu key on the selected row, without its keys reaching the list", async () => {
    const bridge = await open(store(4));
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2", "c3"]), waited);
    const focused = document.activeElement;
    await act(async () => {
      fireEvent.contextMenu(row("c2").querySelector("p")!, { clientX: 40, clientY: 120 });
    });
    const menu = await findMenu();
    expect(selectedId()).toBe("c2");
    expect(menuNames(menu)).toEqual(["Paste", "Copy", "Edit", "Favourite", "Pin to screen", "Delete"]);
    // Enter on an item is the item's, not the list's paste of the selection.
    await choose(menu, "Delete");
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c3"]), waited);
    expect(bridge.calls.filter((c) => c.cmd === "delete_clipboard_item").map((c) => c.args)).toEqual([{ id: "c2" }]);
    expect(bridge.count("plugin:clipboard-x|write_text")).toBe(0);
    expect(screen.queryByRole("menu")).toBeNull();
    // The focus goes back where it was a moment after the menu is gone; the
    // list focused before that moment would lose it then.
    await vi.waitFor(() => expect(document.activeElement).toBe(focused), waited);

    // The row after it took its place in the selection.
    expect(selectedId()).toBe("c3");
    list().focus();
    await key({ key: "ArrowUp" });
    let engineMenu = true;
    await act(async () => {
      // The page answers the menu key itself: the engine's own menu would take the keys.
      engineMenu = fireEvent.keyDown(list(), { key: "ContextMenu" });
    });
    expect(engineMenu).toBe(false);
    const again = await findMenu();
    await key({ key: "ArrowDown" }, document.activeElement!);
    await key({ key: "Escape" }, document.activeElement!);
    await vi.waitFor(() => expect(screen.queryByRole("menu")).toBeNull(), waited);
    expect(again.isConnected).toBe(false);
    // The keys are the list's again once the menu has handed the focus back,
    // a moment after it is gone; a menu opened before that moment was closed
    // by it, as the focus left the new menu.
    await vi.waitFor(() => expect(document.activeElement).toBe(list()), waited);
    // Escape closed the menu, not the panel, and the arrows in it moved no selection.
    expect(bridge.count("hide_clipboard_window")).toBe(0);
    expect(selectedId()).toBe("c1");
    await choose(await openMenuOn(row("c1")), "Copy");
    expect(bridge.calls.filter((c) => c.cmd === "plugin:clipboard-x|write_text").map((c) => c.args)).toEqual([{ text: "entry 1" }]);
  });

  async function openMenuOn(target: HTMLElement): Promise<HTMLElement> {
    await act(async () => {
      fireEvent.contextMenu(target, { clientX: 30, clientY: 30 });
    });
    return findMenu();
  }

  it("clears the history only once the question is answered, the keyboard starting on keeping it", async () => {
    const bridge = await open(store(3, { clear_clipboard_history: () => null, hide_clipboard_window: () => null }));
    await vi.waitFor(() => expect(ids()).toEqual(["c0", "c1", "c2"]), waited);
    const clear = screen.getByRole("button", { name: "Clear history" });
    clear.focus();
    // Enter on the button is the button's (the engine then presses it), not the list's paste.
    let pressed = false;
    await act(async () => {
      pressed = fireEvent.keyDown(clear, { key: "Enter" });
    });
    expect(pressed).toBe(true);
    expect(bridge.count("plugin:clipboard-x|write_text")).toBe(0);
    await act(async () => clear.click());
    const question = await screen.findByRole("alertdialog", { name: "Delete every entry that is not a favourite?" }, waited);
    expect(document.activeElement).toBe(within(question).getByRole("button", { name: "Cancel" }));
    // Enter and Escape are the dialog's: neither pastes nor hides the panel.
    await key({ key: "Enter" }, document.activeElement!);
    await key({ key: "Escape" }, document.activeElement!);
    await vi.waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull(), waited);
    await vi.waitFor(() => expect(document.activeElement).toBe(clear), waited);
    expect(bridge.count("clear_clipboard_history")).toBe(0);
    expect(bridge.count("hide_clipboard_window")).toBe(0);
    expect(bridge.count("plugin:clipboard-x|write_text")).toBe(0);

    await act(async () => clear.click());
    const asked = await screen.findByRole("alertdialog", {}, waited);
    await act(async () => within(asked).getByRole("button", { name: "Clear history" }).click());
    expect(bridge.count("clear_clipboard_history")).toBe(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("scrolling a long history", () => {
  const listEl = () => document.querySelector(".tvl-clipboard-list") as HTMLElement;
  const listHeight = () => listEl().firstElementChild!.getAttribute("style");
  const rowsHeight = (count: number) => `height: ${count * 88 - 8 + 52}px`;
  // Generous, for a loaded machine.
  const waited = { timeout: 10_000 };
  const scrollTo = (top: number) =>
    act(async () => {
      listEl().scrollTop = top;
      fireEvent.scroll(listEl());
    });

  it("stays where the user scrolled when the next page comes, and still follows the selection", async () => {
    const bridge = await open(store(10_000));
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), waited);
    await scrollTo(88 * 40);
    await vi.waitFor(() => expect(listHeight()).toContain(rowsHeight(100)), waited);
    expect(bridge.calls.filter((c) => c.cmd === "get_clipboard_history").map((c) => c.args.offset)).toEqual([0, 50]);
    expect(listEl().scrollTop).toBe(88 * 40);
    await vi.waitFor(() => expect(ids()[0]).toBe("c34"), waited);
    // A key the user presses still brings the selected row into view.
    await key({ key: "ArrowDown" });
    expect(listEl().scrollTop).toBe(88);
    await scrollTo(88);
    await vi.waitFor(() => expect(selectedId()).toBe("c1"), waited);
    // A search shows its first match at the top, the selection already on the first row.
    await key({ key: "ArrowUp" });
    expect(listEl().scrollTop).toBe(0);
    await scrollTo(88 * 40);
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "entry 4" } });
    });
    await vi.waitFor(() => expect(listEl().scrollTop).toBe(0), waited);
    await scrollTo(0);
    await vi.waitFor(() => expect(ids()[0]).toBe("c4"), waited);
    expect(selectedId()).toBe("c4");
  });

  it("draws the rows a scroll brings within the frame that measures it, before that frame paints", async () => {
    await open(store(10_000));
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), waited);
    // The page's frames, run when the test says.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    try {
      await scrollTo(88 * 20);
      let drawn: (string | null)[] = [];
      await act(async () => {
        frames.splice(0).forEach((callback) => callback(performance.now()));
        // Still within the frame: only what its callbacks committed is here.
        drawn = ids();
      });
      expect(drawn).toContain("c20");
      expect(drawn).not.toContain("c0");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("asks for the next page in a task after the frame that drew the rows near the end, not within that frame", async () => {
    const bridge = await open(store(10_000));
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), waited);
    await act(async () => settle());
    const asked = () => bridge.calls.filter((c) => c.cmd === "get_clipboard_history").map((c) => c.args.offset);
    // Rows 20 to 34 of 50 drawn, from the scroll's event at the start of the
    // frame: near enough the end to ask for more.
    let withinFrame: unknown[] = [];
    await act(async () => {
      listEl().scrollTop = 88 * 20;
      fireEvent.scroll(listEl());
      withinFrame = asked();
    });
    expect(ids()).toContain("c34");
    // A call sent from the frame's callbacks would make the frame wait on the back end's answer.
    expect(withinFrame).toEqual([0]);
    await act(async () => settle());
    expect(asked()).toEqual([0, 50]);
  });

  it("asks for the next page half a page before the rows run out, and takes it in with one commit at the start of a frame", async () => {
    const held = deferred<void>();
    const served = store(10_000);
    const bridge = installFakeBridge(
      {
        ...ready,
        ...served,
        get_clipboard_history: async (args) => {
          if (Number(args.offset) > 0) await held.promise;
          return served.get_clipboard_history!(args);
        },
      },
      "clipboard",
    );
    window.location.hash = "#/clipboard";
    let commits = 0;
    render(
      <Profiler id="clipboard" onRender={() => void commits++}>
        <App label="clipboard" />
      </Profiler>,
    );
    await vi.waitFor(() => expect(ids()[0]).toBe("c0"), { timeout: 20_000 });
    await act(async () => settle());
    // The page's frames, run when the test says.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const frame = () => act(async () => frames.splice(0).forEach((callback) => callback(performance.now())));
    const asked = () => bridge.calls.filter((c) => c.cmd === "get_clipboard_history").map((c) => c.args.offset);
    // And its tasks: the list is drawn again as its scroll ends, 150 ms
    // after the last scroll event, which a slow machine reaches within
    // the steps below and would count among their commits.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const tasks = () => act(() => vi.advanceTimersByTimeAsync(0));
    try {
      // Row 20 at the top of 768 px: the rows drawn end at row 34 of 50.
      commits = 0;
      await scrollTo(88 * 20);
      await frame();
      await tasks();
      expect(ids().at(-1)).toBe("c34");
      expect(asked()).toEqual([0, 50]);
      // The rows the scroll brought, drawn once, from the scroll's own event;
      // nothing more while the page is on its way...
      expect(commits).toBe(1);
      commits = 0;
      // ...nor when its answer comes between frames: the next frame takes it in, once.
      await act(async () => held.resolve());
      await tasks();
      expect(listHeight()).toContain(rowsHeight(50));
      expect(commits).toBe(0);
      await frame();
      await tasks();
      expect(listHeight()).toContain(rowsHeight(100));
      expect(commits).toBe(1);
      expect(ids().at(-1)).toBe("c34");
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
