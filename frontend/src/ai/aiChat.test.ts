import { describe, expect, it } from "vitest";
import { codeBlocks, conversationTitle, withPiece, withToolEvent } from "./aiChat";

describe("the chat's answers", () => {
  it("grow by their pieces, and a piece after a question begins the answer", () => {
    const asked = [{ role: "user" as const, content: "Why?" }];
    const begun = withPiece(asked, "Be");
    expect(withPiece(begun, "cause")).toEqual([...asked, { role: "assistant", content: "Because" }]);
    expect(asked).toHaveLength(1);
  });

  it("show each tool call running, then how it ended; odd events change nothing", () => {
    let uses = withToolEvent([], { name: "list_snippets", status: "running" });
    uses = withToolEvent(uses, { name: "search_snippets", status: "running" });
    uses = withToolEvent(uses, { name: "list_snippets", status: "ok" });
    expect(uses).toEqual([
      { name: "list_snippets", status: "ok" },
      { name: "search_snippets", status: "running" },
    ]);
    for (const odd of [null, {}, { name: "x", status: "half" }, { name: 3, status: "ok" }]) expect(withToolEvent(uses, odd)).toEqual(uses);
    // An end without its start is still shown.
    expect(withToolEvent([], { name: "create_group", status: "error" })).toEqual([{ name: "create_group", status: "error" }]);
  });

  it.each([
    ["no fence", "Just words.", []],
    ["one block with its language", "Here:\n```Python\nprint('hi')\n```\nDone.", [{ language: "python", code: "print('hi')" }]],
    ["two blocks, one without a language", "```\na\n```\nand\n```sh\nls -l\n```", [{ language: "", code: "a" }, { language: "sh", code: "ls -l" }]],
    ["a fence left open", "```js\nconst a = 1;", []],
    ["an empty block", "```js\n\n```", []],
    ["a fence with no line after it", "say ```", []],
  ])("find the code blocks: %s", (_name, text, blocks) => {
    expect(codeBlocks(text)).toEqual(blocks);
  });

  it("names a conversation after its question, never halfway through a character", () => {
    expect(conversationTitle("  What do I keep?  ")).toBe("What do I keep?");
    const emoji = "😀".repeat(50);
    expect(conversationTitle(emoji)).toBe("😀".repeat(40));
  });
});
