import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { renderPart, settle, until } from "../../../test/homeHarness";
import { SuggestedSnippets } from "./SuggestedSnippets";
import { addSuggestion, suggestionList } from "./list";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const hello = { content: "Hello, kind regards", count: 3, suggestedAbbr: "hkr" };
const bye = { content: "Bye for now", count: 4, suggestedAbbr: "bfn" };
const shown = () => Array.from(document.querySelectorAll(".tvl-suggestion")).map((li) => li.getAttribute("data-content"));

describe("the list", () => {
  it("keeps one entry per content and drops what is not a suggestion", () => {
    expect(suggestionList([hello, { ...hello, count: 9 }, bye, { content: "" }, "x", null])).toEqual([hello, bye]);
    const list = [hello];
    expect(addSuggestion(list, { ...hello, suggestedAbbr: "other" })).toBe(list);
  });
});

describe("suggested snippets in the main window", () => {
  it("lists the pending suggestions and ignores an update with content already listed", async () => {
    const bridge = await renderPart(<SuggestedSnippets groupKey="g1" />, {
      get_config: () => ({ enableSuggestedSnippets: true }),
      get_pending_suggestions: () => [hello],
    });
    await until(() => expect(shown()).toEqual([hello.content]));
    act(() => bridge.fire("suggested-snippets:update", { ...hello, count: 7 }));
    act(() => bridge.fire("suggested-snippets:update", bye));
    await until(() => expect(shown()).toEqual([hello.content, bye.content]));
    act(() => bridge.fire("suggested-snippets:update", bye));
    await settle();
    expect(shown()).toEqual([hello.content, bye.content]);

    act(() => bridge.fire("suggested-snippets:cleared", null));
    await until(() => expect(shown()).toEqual([]));
  });

  it("empties the list while the setting is off and takes no updates then", async () => {
    let enabled = true;
    const bridge = await renderPart(<SuggestedSnippets groupKey="g1" />, {
      get_config: () => ({ enableSuggestedSnippets: enabled }),
      get_pending_suggestions: () => [hello],
    });
    await until(() => expect(shown()).toEqual([hello.content]));
    enabled = false;
    act(() => bridge.fire("config:changed", { keys: ["enableSuggestedSnippets"] }));
    await until(() => expect(shown()).toEqual([]));
    act(() => bridge.fire("suggested-snippets:update", bye));
    await settle();
    expect(shown()).toEqual([]);
  });

  it("accepts into the selected group as a plain snippet, then dismisses", async () => {
    const bridge = await renderPart(<SuggestedSnippets groupKey="group-7" />, {
      get_config: () => ({}),
      get_pending_suggestions: () => [hello, bye],
      create_snippet: () => ({ key: "s1" }),
      dismiss_suggestion: () => null,
    });
    await until(() => expect(shown()).toHaveLength(2));
    fireEvent.click(document.querySelector(`[data-content="${hello.content}"] [data-suggestion="accept"]`)!);
    await until(() => expect(shown()).toEqual([bye.content]));
    const created = bridge.calls.find((c) => c.cmd === "create_snippet")!;
    expect(created.args.groupId).toBe("group-7");
    expect(JSON.parse(created.args.rawSnippet as string)).toEqual({
      description: "",
      public: false,
      files: [{ filename: "", content: hello.content, env: "plain", abbr: "hkr" }],
    });
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "create_snippet" || c === "dismiss_suggestion");
    expect(order).toEqual(["create_snippet", "dismiss_suggestion"]);
    expect(bridge.calls.find((c) => c.cmd === "dismiss_suggestion")?.args).toEqual({ content: hello.content });
  });

  it("keeps a suggestion whose snippet could not be created, and shows why", async () => {
    const bridge = await renderPart(<SuggestedSnippets groupKey="g1" />, {
      get_pending_suggestions: () => [hello],
      create_snippet: () => {
        throw "group not found";
      },
      dismiss_suggestion: () => null,
    });
    await until(() => expect(shown()).toHaveLength(1));
    fireEvent.click(document.querySelector('[data-suggestion="accept"]')!);
    await until(() => expect(document.querySelector('.tvl-suggestions [role="alert"]')?.textContent).toContain("group not found"));
    expect(shown()).toEqual([hello.content]);
    expect(bridge.count("dismiss_suggestion")).toBe(0);
  });

  it("cannot accept before a group is chosen", async () => {
    await renderPart(<SuggestedSnippets groupKey={null} />, { get_pending_suggestions: () => [hello] });
    await until(() => expect(shown()).toHaveLength(1));
    expect((document.querySelector('[data-suggestion="accept"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it("dismisses through the back end and keeps the entry when that fails", async () => {
    let fail = true;
    const bridge = await renderPart(<SuggestedSnippets groupKey="g1" />, {
      get_pending_suggestions: () => [hello],
      dismiss_suggestion: () => {
        if (fail) throw "busy";
        return null;
      },
    });
    await until(() => expect(shown()).toHaveLength(1));
    fireEvent.click(document.querySelector('[data-suggestion="dismiss"]')!);
    await until(() => expect(document.querySelector('.tvl-suggestions [role="alert"]')).not.toBeNull());
    expect(shown()).toHaveLength(1);
    fail = false;
    fireEvent.click(document.querySelector('[data-suggestion="dismiss"]')!);
    await until(() => expect(shown()).toEqual([]));
    expect(bridge.count("dismiss_suggestion")).toBe(2);
  });

  it("shows its not-available state against a back end that binds nothing", async () => {
    await renderPart(<SuggestedSnippets groupKey="g1" />);
    await until(() => expect(document.querySelector('.tvl-suggestions [data-state="not-available"]')).not.toBeNull());
    expect(rejections).toEqual([]);
  });
});
