import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type FakeBridge, type Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { deferred, openPanel } from "../../test/panelHarness";
import { requestedMode, SEARCH_FILTER, START_WINDOW } from "./searchPanel";

const rejections = watchPages();

const hit = (n: number) => ({
  snippet: { key: `s${n}`, description: `Snippet ${n}` },
  files: [{ key: `f${n}`, filename: `file${n}.txt`, content: `content ${n}`, abbr: `;s${n}` }],
});

const library = (count: number, extra: Record<string, Handler> = {}): Record<string, Handler> => ({
  search_snippets_with_files: ({ keyword }) =>
    Array.from({ length: count }, (_, i) => hit(i)).filter((h) => h.snippet.description.includes(String(keyword)) || keyword === ""),
  run_and_toggle_search_window: () => null,
  run_copy_only: () => null,
  hide_search_window: () => null,
  search_field_ready: () => null,
  search_enter_unused: () => null,
  ...extra,
});

/** The search of `count` hits answering the window asked for, as the back end does. */
const windowed =
  (count: number): Handler =>
  (args) => {
    const all = library(count).search_snippets_with_files!(args) as unknown[];
    const from = Number(args.offset ?? 0);
    return args.limit === undefined ? all.slice(from) : all.slice(from, from + Number(args.limit));
  };

const open = (handlers: Record<string, Handler>) => openPanel("#/search", "search", handlers, "search_snippets_with_files");
const fire = (bridge: FakeBridge, event: string, payload: unknown) => act(async () => bridge.fire(event, payload));
/** A tab pressed with the pointer: it is chosen as the button goes down. */
const pressTab = (name: string) => {
  const tab = screen.getByRole("tab", { name });
  fireEvent.mouseDown(tab);
  fireEvent.mouseUp(tab);
  fireEvent.click(tab);
};
const options = () => screen.queryAllByRole("option").map((o) => o.getAttribute("data-file-key"));
/** Until the handlers of the key just pressed have all run. */
const afterTheKey = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the search page", () => {
  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("search_snippets_with_files");
    expect(rejections).toEqual([]);
  });

  it("searches with the panel's filter, previews the selection and runs it", async () => {
    const bridge = await open(library(3));
    const box = await screen.findByRole("searchbox");
    await act(async () => {
      fireEvent.change(box, { target: { value: "Snippet 1" } });
    });
    await screen.findByText("content 1");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "search_snippets_with_files", args: { keyword: "Snippet 1", filter: SEARCH_FILTER } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    await afterTheKey();
    // The expansion takes over the keys held from the Enter.
    expect(bridge.calls.at(-1)).toEqual({ cmd: "run_and_toggle_search_window", args: { fileKey: "f1" } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "run_copy_only", args: { fileKey: "f1" } });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Escape" });
    });
    expect(bridge.calls.at(-1)!.cmd).toBe("hide_search_window");
  });

  it("opens a plug-in in the plug-in pane when it is chosen, and copies its file with Ctrl", async () => {
    const plugin = {
      snippet: { key: "p1", description: "Word count", pluginMode: true },
      files: [{ key: "pf1", filename: "plugin.json", content: "{}", abbr: "" }],
    };
    const bridge = await open({
      ...library(0),
      search_snippets_with_files: ({ keyword }) => (String(keyword).startsWith("Word") ? [plugin] : []),
      show_plugin_window: () => null,
    });
    const box = await screen.findByRole("searchbox");
    await act(async () => {
      fireEvent.change(box, { target: { value: "Word" } });
    });
    await screen.findByText("Word count");
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    await afterTheKey();
    // Nothing was expanded: the keys held from the Enter go back.
    expect(bridge.calls.slice(-2)).toEqual([
      { cmd: "show_plugin_window", args: { snippetKey: "p1" } },
      { cmd: "search_enter_unused", args: {} },
    ]);
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "run_copy_only", args: { fileKey: "pf1" } });
  });

  it("gives back the keys held from an Enter with nothing to run", async () => {
    const bridge = await open(library(2));
    const box = await screen.findByRole("searchbox");
    await act(async () => {
      fireEvent.change(box, { target: { value: "nothing like it" } });
    });
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    await afterTheKey();
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("run_and_toggle_search_window");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "search_enter_unused", args: {} });
  });

  it("draws only the hits in view of a search that matches thousands, and follows the arrows to the last", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("tvl-search-results") ? 360 : 0;
    });
    await open(library(5_000));
    const box = await screen.findByRole("searchbox");
    await act(async () => {
      fireEvent.change(box, { target: { value: "Snippet" } });
    });
    await vi.waitFor(() => expect(options()[0]).toBe("f0"));
    const list = screen.getByRole("listbox");
    expect(options().length).toBeLessThan(40);
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${5_000 * 28}px`);
    // Up from the first goes round to the last hit, which is scrolled to and drawn.
    await act(async () => {
      fireEvent.keyDown(box, { key: "ArrowUp" });
    });
    expect(list.scrollTop).toBe(5_000 * 28 - 360);
    await act(async () => {
      fireEvent.scroll(list);
    });
    expect(screen.getByRole("option", { selected: true }).getAttribute("data-file-key")).toBe("f4999");
    expect(options()).not.toContain("f0");
    await screen.findByText("content 4999");
  });

  it("drops the answer of an older query", async () => {
    const answers = new Map([
      ["a", deferred<unknown>()],
      ["ab", deferred<unknown>()],
    ]);
    await open({ search_snippets_with_files: ({ keyword }) => answers.get(String(keyword))?.promise ?? [] });
    const box = await screen.findByRole("searchbox");
    await act(async () => {
      fireEvent.change(box, { target: { value: "a" } });
    });
    await act(async () => {
      fireEvent.change(box, { target: { value: "ab" } });
    });
    await act(async () => answers.get("ab")!.resolve([hit(2)]));
    await act(async () => answers.get("a")!.resolve([hit(1)]));
    expect(options()).toEqual(["f2"]);
  });

  it("starts with ten common entries without the hidden ones, and the pinned snippets", async () => {
    localStorage.setItem("tavrel-search-common-hidden-keys", JSON.stringify(["f0"]));
    await open(library(14, { get_config: () => ({ searchPinnedKeys: ["s12", "gone", "s3"] }) }));
    await screen.findByText("content 1");
    expect(options()).toEqual(["f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"]);
    await act(async () => {
      pressTab("Pinned");
    });
    expect(options()).toEqual(["f12", "f3"]);
  });

  it("takes in a big library's start list a window at a time", async () => {
    localStorage.setItem("tavrel-search-common-hidden-keys", JSON.stringify(["f0"]));
    const count = 2 * START_WINDOW + 234;
    const last = `s${count - 1}`;
    const bridge = await open(library(count, { search_snippets_with_files: windowed(count), get_config: () => ({ searchPinnedKeys: [last, "s3"] }) }));
    await screen.findByText("content 1");
    const asked = bridge.calls.filter((c) => c.cmd === "search_snippets_with_files").map((c) => c.args);
    expect(asked).toEqual([0, 1, 2].map((n) => ({ keyword: "", filter: SEARCH_FILTER, offset: n * START_WINDOW, limit: START_WINDOW })));
    expect(options()).toEqual(["f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"]);
    // The last window's hits are in too.
    await act(async () => {
      pressTab("Pinned");
    });
    expect(options()).toEqual([`f${count - 1}`, "f3"]);
  });

  it("takes a whole answer as the start list from a back end that answers no windows", async () => {
    const count = START_WINDOW + 1;
    const bridge = await open(library(count, { get_config: () => ({ searchPinnedKeys: [`s${count - 1}`] }) }));
    await screen.findByText("content 0");
    expect(bridge.count("search_snippets_with_files")).toBe(1);
    await act(async () => {
      pressTab("Pinned");
    });
    expect(options()).toEqual([`f${count - 1}`]);
  });

  it("leaves out a hit met again when a snippet is added between two windows", async () => {
    const count = START_WINDOW + 20;
    const before = windowed(count);
    // A sync adds a snippet at the front once the first window is answered.
    const after = (args: Record<string, unknown>) => {
      const all = [{ ...hit(count), snippet: { key: "s-new", description: "New one" } }, ...(before({ keyword: "" }) as unknown[])];
      return all.slice(Number(args.offset), Number(args.offset) + Number(args.limit));
    };
    // The last hit of the first window comes again at the head of the second.
    const edge = `s${START_WINDOW - 1}`;
    await open(
      library(count, {
        search_snippets_with_files: (args) => (Number(args.offset ?? 0) === 0 ? before(args) : after(args)),
        get_config: () => ({ searchPinnedKeys: [edge, `s${count - 1}`] }),
      }),
    );
    await screen.findByText("content 0");
    await act(async () => {
      pressTab("Pinned");
    });
    expect(options()).toEqual([`f${START_WINDOW - 1}`, `f${count - 1}`]);
    expect(rejections).toEqual([]);
  });

  it("asks for no more of the start list once the user types", async () => {
    const count = 3 * START_WINDOW;
    const held = deferred<unknown>();
    const search = windowed(count);
    const bridge = await open(library(count, { search_snippets_with_files: (args) => (args.offset === START_WINDOW ? held.promise : search(args)) }));
    await vi.waitFor(() => expect(bridge.count("search_snippets_with_files")).toBe(2));
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "Snippet 1499" } });
    });
    await screen.findByText("content 1499");
    await act(async () => held.resolve(search({ keyword: "", offset: START_WINDOW, limit: START_WINDOW })));
    expect(bridge.calls.filter((c) => c.cmd === "search_snippets_with_files").map((c) => c.args.offset)).toEqual([0, START_WINDOW, undefined]);
    expect(options()).toEqual(["f1499"]);
    expect(rejections).toEqual([]);
  });

  describe("while its window is hidden", () => {
    const count = 3 * START_WINDOW + 5;
    const offsets = (bridge: FakeBridge) => bridge.calls.filter((c) => c.cmd === "search_snippets_with_files").map((c) => c.args.offset);
    const all = [0, 1, 2, 3].map((n) => n * START_WINDOW);
    let visibility: DocumentVisibilityState = "hidden";
    beforeEach(() => {
      visibility = "hidden";
      vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
      vi.spyOn(console, "info").mockImplementation(() => {});
    });
    afterEach(() => vi.restoreAllMocks());

    // The windows its start list shows come at once, the rest only once the
    // window is shown: each window lands on the program's main loop, between
    // the frames of the window the user is looking at.
    it.each<[string, number, string[]]>([
      ["no pinned snippet", 1, []],
      ["a pinned snippet in the first window", 1, ["s3"]],
      ["a pinned snippet in the third window", 3, [`s${2 * START_WINDOW + 1}`]],
      ["a pinned snippet that is gone", 4, ["gone"]],
    ])("with %s takes in %i window(s) until shown, then the rest", async (_, before, pinned) => {
      const bridge = await open(library(count, { search_snippets_with_files: windowed(count), get_config: () => ({ searchPinnedKeys: pinned }) }));
      await screen.findByText("content 0");
      await vi.waitFor(() => expect(offsets(bridge)).toEqual(all.slice(0, before)));
      // Settled: nothing more is asked while hidden.
      for (let i = 0; i < 5; ++i) await act(async () => {});
      expect(offsets(bridge)).toEqual(all.slice(0, before));
      const common = options();
      expect(common).toEqual(["f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"]);
      await act(async () => {
        pressTab("Pinned");
      });
      const pinnedRows = options();
      expect(pinnedRows).toEqual(pinned.filter((k) => k !== "gone").map((k) => `f${k.slice(1)}`));

      await fire(bridge, "search-window-opened", { q: "" });
      await vi.waitFor(() => expect(offsets(bridge)).toEqual(all));
      await vi.waitFor(() => expect(console.info).toHaveBeenCalledWith("[Search] Results shown:", count, "for", 0, "characters"));
      expect(options()).toEqual(pinnedRows);
      await act(async () => {
        pressTab("Frequent");
      });
      expect(options()).toEqual(common);
      expect(rejections).toEqual([]);
    });

    it("takes in the rest as its page becomes visible, keeping the selection", async () => {
      const bridge = await open(library(count, { search_snippets_with_files: windowed(count) }));
      await screen.findByText("content 0");
      await act(async () => {
        fireEvent.keyDown(screen.getByRole("searchbox"), { key: "ArrowDown" });
      });
      expect(screen.getByText("content 1")).toBeTruthy();
      for (let i = 0; i < 5; ++i) await act(async () => {});
      expect(offsets(bridge)).toEqual([0]);
      visibility = "visible";
      await act(async () => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
      await vi.waitFor(() => expect(offsets(bridge)).toEqual(all));
      await vi.waitFor(() => expect(console.info).toHaveBeenCalledWith("[Search] Results shown:", count, "for", 0, "characters"));
      expect(screen.getByText("content 1")).toBeTruthy();
    });

    it("asks the whole list again at once when opened with a query and cleared", async () => {
      const bridge = await open(library(count, { search_snippets_with_files: windowed(count) }));
      await screen.findByText("content 0");
      await fire(bridge, "search-window-opened", { q: "Snippet 1502" });
      await screen.findByText("content 1502");
      await act(async () => {
        fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
      });
      // The first window waiting may ask one more before it sees the query.
      await vi.waitFor(() => expect(offsets(bridge).slice(-4)).toEqual(all));
      expect(offsets(bridge)).toContain(undefined);
      await vi.waitFor(() => expect(console.info).toHaveBeenCalledWith("[Search] Results shown:", count, "for", 0, "characters"));
      expect(rejections).toEqual([]);
    });
  });

  it("starts each opening once, in an empty search whose field has the keys before it says so for that opening", async () => {
    // What the field held, whether it had the keys, and the opening named, as the back end heard it was ready.
    const heard: [string, boolean, unknown][] = [];
    const bridge = await open(
      library(3, {
        search_field_ready: ({ opening }) => {
          const box = document.querySelector<HTMLInputElement>("input[type=search]");
          heard.push([box?.value ?? "no field", document.activeElement === box, opening]);
          return null;
        },
      }),
    );
    const box = (await screen.findByRole("searchbox")) as HTMLInputElement;
    const opened = (q: string | null, opening: number) => fire(bridge, "search-window-opened", { q, files: null, opening });
    const type = (value: string) =>
      act(async () => {
        fireEvent.change(box, { target: { value } });
      });
    // Up and drawn, it has heard of no opening: it says nothing.
    await screen.findByText("content 0");
    expect(heard).toEqual([]);

    await opened(null, 1);
    expect(heard).toEqual([["", true, 1]]);
    await type("Snippet 2");
    await screen.findByText("content 2");
    // The same opening heard again keeps the keys its field was given.
    await opened(null, 1);
    expect(box.value).toBe("Snippet 2");
    act(() => box.blur());
    await opened(null, 2);
    expect(heard.at(-1)).toEqual(["", true, 2]);
    await opened("Snippet 1", 3);
    expect(heard.at(-1)).toEqual(["Snippet 1", true, 3]);
    await type("Snippet 1x");
    // An earlier opening heard late changes nothing either.
    await opened(null, 2);
    expect(box.value).toBe("Snippet 1x");
    expect(heard.map(([, , opening]) => opening)).toEqual([1, 2, 3]);
    expect(rejections).toEqual([]);
  });

  it("follows the opening payload: its query goes in the box", async () => {
    const bridge = await open(library(3));
    await fire(bridge, "search-window-opened", { q: "Snippet 2", files: ["/tmp/a.txt"] });
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("Snippet 2");
    await screen.findByText("content 2");
    expect(screen.getByText("Files: /tmp/a.txt")).toBeTruthy();
  });

  it.each<[unknown, string | null]>([
    ["plugin", "plugin"],
    [{ mode: "search" }, "search"],
    [null, "ai"],
    [{}, "ai"],
    ["chat", null],
    [{ mode: 3 }, null],
  ])("switch-mode %j asks for %s", (payload, mode) => {
    expect(requestedMode(payload)).toBe(mode);
  });

  it("switches tabs on the back end's word; the AI and plug-in tabs say when they are not available", async () => {
    const bridge = await open(library(1));
    await fire(bridge, "search:switch-mode", { mode: "chat" });
    expect(screen.getByRole("tab", { name: "Snippets" }).getAttribute("aria-selected")).toBe("true");
    await fire(bridge, "search:switch-mode", null);
    expect(document.documentElement.classList.contains("search-window-ai-mode")).toBe(true);
    expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("get_ai_conversations");
    expect(localStorage.getItem("tavrel-search-window-mode")).toBe('"ai"');

    await fire(bridge, "search:switch-mode", "plugin");
    expect(document.documentElement.classList.contains("search-window-ai-mode")).toBe(false);
    expect(document.documentElement.classList.contains("search-window-plugin-tab-mode")).toBe(true);
    await vi.waitFor(() => expect(document.querySelector('[data-command="plugin_npm_list"]')).not.toBeNull());
    expect(screen.getByText("The plug-in catalogue is not available in this version of Tavrel yet.")).toBeTruthy();
    expect(document.querySelector('[data-command="plugin:applications|get_app_list"]')).not.toBeNull();
    await fire(bridge, "search:switch-mode", "search");
    expect(rejections).toEqual([]);
  });

  it("the plug-in tab finds an npm plug-in, installs it and opens it in the panel", async () => {
    const installed: string[] = [];
    const bridge = await open(
      library(1, {
        plugin_npm_check_env: () => null,
        plugin_npm_list: () => [...installed],
        plugin_npm_search: () => [{ name: "@acme/counter", description: "Counter - Counts words. | 计数 - 数字数。", version: "2.0.0" }],
        plugin_npm_install: ({ packageName }) => {
          installed.push(packageName as string);
          return null;
        },
        plugin_npm_sync_to_snippet: () => "snippet_new",
        plugin_npm_get_snippet_key_by_package: () => "snippet_new",
        navigate_search_plugin_content: () => null,
        "plugin:event|emit": () => null,
        "plugin:applications|get_app_list": () => [],
      }),
    );
    await fire(bridge, "search:switch-mode", "plugin");
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search npm plug-ins" }), { target: { value: "counter" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Search" }));
    });
    expect(document.querySelector('[data-package="@acme/counter"] strong')!.textContent).toBe("Counter");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install" }));
    });
    // Opened in the panel's own pane, not a window, and listed as installed.
    expect(bridge.calls.filter((c) => c.cmd === "navigate_search_plugin_content").map((c) => c.args)).toEqual([{ snippetKey: "snippet_new" }]);
    expect(bridge.count("show_plugin_content_only")).toBe(0);
    expect(await screen.findByRole("button", { name: "@acme/counter" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("an AI prompt opens the AI tab and is asked at once unless told otherwise; blanks do nothing", async () => {
    const bridge = await open(library(1, { get_ai_conversations: () => [], ai_chat_stream: () => null }));
    await fire(bridge, "search:ai-prompt", { text: "   ", autoSubmit: true });
    expect(screen.getByRole("tab", { name: "Snippets" }).getAttribute("aria-selected")).toBe("true");

    await fire(bridge, "search:ai-prompt", { text: "Why?" });
    await screen.findByText("Why?");
    const asked = bridge.calls.find((c) => c.cmd === "ai_chat_stream")!.args;
    expect(asked.messages).toEqual([{ role: "user", content: "Why?", attachments: [] }]);
    await fire(bridge, "ai-chat-chunk", { content: "Be", requestId: asked.requestId });
    await fire(bridge, "ai-chat-chunk", { content: "cause", requestId: asked.requestId });
    await fire(bridge, "ai-chat-chunk", { content: "other chat", requestId: "elsewhere" });
    expect(screen.getByText("Because")).toBeTruthy();

    await fire(bridge, "search:ai-prompt", { text: "Later", autoSubmit: false });
    expect((screen.getByRole("textbox", { name: "Ask anything" }) as HTMLTextAreaElement).value).toBe("Later");
    expect(bridge.count("ai_chat_stream")).toBe(1);
  });

  it("keeps a chat: stored as it is asked and answered, listed, renamed and deleted", async () => {
    const stored: { conversationId: string; role: string; content: string }[] = [];
    let list = [{ id: "conv_1", title: "Older", updated_at: 1, message_count: 0 }];
    const bridge = await open(
      library(1, {
        get_ai_conversations: () => list,
        create_ai_conversation: ({ title }) => {
          const made = { id: "conv_2", title, created_at: 2, updated_at: 2, message_count: 0, is_archived: false };
          list = [{ id: made.id, title: made.title as string, updated_at: 2, message_count: 0 }, ...list];
          return made;
        },
        add_ai_conversation_message: (args) => {
          stored.push(args as (typeof stored)[number]);
          return { id: `msg_${stored.length}`, attachments: [], ...args };
        },
        ai_chat_stream: async ({ requestId }) => {
          await bridge.fire("ai-chat-chunk", { content: "Two ", requestId });
          await bridge.fire("ai-chat-chunk", { content: "snippets.", requestId });
          return null;
        },
        update_ai_conversation_title: ({ id, title }) => {
          list = list.map((c) => (c.id === id ? { ...c, title: title as string } : c));
          return null;
        },
        delete_ai_conversation: ({ id }) => {
          list = list.filter((c) => c.id !== id);
          return null;
        },
      }),
    );
    await fire(bridge, "search:ai-prompt", { text: "How many?", autoSubmit: true });
    await screen.findByText("Two snippets.");
    await vi.waitFor(() => expect(stored.map((m) => [m.conversationId, m.role, m.content])).toEqual([
      ["conv_2", "user", "How many?"],
      ["conv_2", "assistant", "Two snippets."],
    ]));
    const conversations = screen.getByRole("navigation", { name: "Conversations" });
    await vi.waitFor(() => expect(conversations.textContent).toContain("How many?"));

    fireEvent.click(screen.getByRole("button", { name: "Rename: How many?" }));
    const field = screen.getByRole("textbox", { name: "Rename" });
    fireEvent.change(field, { target: { value: "  Counting " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    await vi.waitFor(() => expect(bridge.calls.find((c) => c.cmd === "update_ai_conversation_title")?.args).toEqual({ id: "conv_2", title: "Counting" }));
    await screen.findByRole("button", { name: "Delete: Counting" });

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete: Counting" })));
    await vi.waitFor(() => expect(conversations.textContent).not.toContain("Counting"));
    expect(conversations.textContent).toContain("Older");
    expect(rejections).toEqual([]);
  });

  it("shows a plug-in page with its title and leaves it on the back end's word or the back button", async () => {
    const bridge = await open(library(1, { get_snippet: ({ key }) => ({ key, description: key === "p1" ? "Word count" : "" }), clear_search_plugin_content: () => null }));
    await fire(bridge, "search_plugin:enter", { snippetKey: "p1", main: "index.html", payload: null });
    expect(await screen.findByRole("heading", { name: "Word count" })).toBeTruthy();
    await fire(bridge, "search_plugin:exit", null);
    expect(screen.queryByRole("heading", { name: "Word count" })).toBeNull();

    await fire(bridge, "search_plugin:enter", { snippetKey: "p2" });
    expect(await screen.findByRole("heading", { name: "Plug-in" })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Back" }));
    });
    expect(bridge.calls.at(-1)!.cmd).toBe("clear_search_plugin_content");
    expect(screen.getByRole("searchbox")).toBeTruthy();
  });

  it("asks for the panel's height as it changes, smaller as well as larger, and none while a plug-in's page holds the window", async () => {
    // The engine tells the panel's size once it has laid the page out.
    const observed: { tell: ResizeObserverCallback; on: Element[] }[] = [];
    class Observer {
      on: Element[] = [];
      constructor(tell: ResizeObserverCallback) {
        observed.push({ tell, on: this.on });
      }
      observe(el: Element) {
        this.on.push(el);
      }
      unobserve() {}
      disconnect() {
        this.on.length = 0;
      }
    }
    vi.stubGlobal("ResizeObserver", Observer);
    try {
      let height = 0;
      vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
        return new DOMRect(0, 0, 720, this.classList.contains("tvl-search") ? height : 0);
      });
      const lays = (px: number) =>
        act(async () => {
          height = px;
          for (const { tell, on } of observed) if (on.length > 0) tell([], {} as ResizeObserver);
        });
      const asked = () => bridge.calls.filter((c) => c.cmd === "set_search_window_height").map((c) => c.args.heightPx);
      const bridge = await open(library(3, { get_snippet: () => ({ key: "p1", description: "Word count" }), clear_search_plugin_content: () => null }));
      await lays(300.2);
      await lays(300.6);
      await lays(180);
      await lays(420);
      expect(asked()).toEqual([301, 180, 420]);

      await fire(bridge, "search_plugin:enter", { snippetKey: "p1" });
      await lays(60);
      expect(asked()).toEqual([301, 180, 420]);
      await fire(bridge, "search_plugin:exit", null);
      await lays(240);
      expect(asked()).toEqual([301, 180, 420, 240]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
