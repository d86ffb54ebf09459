import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { subscribe, type BusMessage } from "../../../bus/bus";
import { watchPages } from "../../../test/pageHarness";
import { pending, renderPart, settle, until } from "../../../test/homeHarness";
import type { FakeBridge, Handler } from "../../../test/fakeBridge";
import { AiAssistantButton } from "./AiAssistant";

const rejections = watchPages();

const openDialog = async (handlers: Record<string, Handler> = {}) => {
  const bridge = await renderPart(<AiAssistantButton />, handlers);
  await act(async () => fireEvent.click(document.querySelector('[data-bar="ai"]')!));
  await settle();
  return bridge;
};
const dialog = () => document.querySelector(".tvl-ai-assistant") as HTMLElement;
const box = () => screen.getByRole("textbox", { name: "Ask anything" }) as HTMLTextAreaElement;
const ask = async (text: string) => {
  fireEvent.change(box(), { target: { value: text } });
  await act(async () => fireEvent.keyDown(box(), { key: "Enter" }));
  await settle();
};
const fire = (bridge: FakeBridge, event: string, payload: unknown) => act(async () => bridge.fire(event, payload));
const answers = () => [...dialog().querySelectorAll(".tvl-search-ai-messages [data-role=assistant]")].map((a) => a.firstChild?.textContent);

/** A store of conversations as the back end keeps them, and what it was asked to keep. */
function conversationStore() {
  const stored: { conversationId: string; role: string; content: string }[] = [];
  let list = [{ id: "conv_1", title: "Regex help", updated_at: 1, message_count: 2 }];
  const handlers: Record<string, Handler> = {
    get_ai_conversations: () => list,
    get_ai_conversation_messages: ({ conversationId }) =>
      conversationId === "conv_1"
        ? [
            { id: "m1", role: "user", content: "A regex for digits?", attachments: [] },
            { id: "m2", role: "assistant", content: "Use \\d+.", attachments: [] },
          ]
        : [],
    create_ai_conversation: ({ title }) => {
      const made = { id: "conv_2", title, created_at: 2, updated_at: 2, message_count: 0, is_archived: false };
      list = [{ id: "conv_2", title: title as string, updated_at: 2, message_count: 0 }, ...list];
      return made;
    },
    add_ai_conversation_message: (args) => {
      stored.push(args as (typeof stored)[number]);
      return { id: `msg_${stored.length}`, attachments: [], ...args };
    },
  };
  return { stored, handlers };
}

describe("the main window's AI assistant", () => {
  it("shows its not-available state while the AI back end is not bound", async () => {
    const bridge = await renderPart(<AiAssistantButton />);
    expect(bridge.count("get_ai_conversations")).toBe(0);
    fireEvent.click(document.querySelector('[data-bar="ai"]')!);
    await until(() => expect(document.querySelector('.tvl-ai-assistant [data-state="not-available"]')).not.toBeNull());
    expect(rejections).toEqual([]);
  });

  it("opens a stored conversation and goes on with it: the answer streams in and is kept", async () => {
    const { stored, handlers } = conversationStore();
    const asked = pending<null>();
    const bridge = await openDialog({ ...handlers, ai_chat_stream: () => asked.promise });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Regex help" })));
    await settle();
    expect(answers()).toEqual(["Use \\d+."]);

    await ask("And for letters?");
    const call = bridge.calls.find((c) => c.cmd === "ai_chat_stream")!.args;
    expect(call.messages).toEqual([
      { role: "user", content: "A regex for digits?", attachments: [] },
      { role: "assistant", content: "Use \\d+.", attachments: [] },
      { role: "user", content: "And for letters?", attachments: [] },
    ]);
    expect(String(call.requestId)).toMatch(/^main-/);
    expect(dialog().textContent).toContain("Waiting for the answer…");
    await fire(bridge, "ai-chat-tool", { requestId: call.requestId, name: "list_snippets", status: "running", detail: null });
    expect(dialog().textContent).toContain("Looking it up: list_snippets…");
    await fire(bridge, "ai-chat-tool", { requestId: call.requestId, name: "list_snippets", status: "ok", detail: "2 snippets" });
    await fire(bridge, "ai-chat-chunk", { content: "Use ", requestId: call.requestId });
    await fire(bridge, "ai-chat-chunk", { content: "another chat's", requestId: "search-1" });
    expect(answers()).toEqual(["Use \\d+.", "Use "]);
    // One question at a time: the box asks nothing while an answer comes.
    await ask("Too soon");
    expect(bridge.count("ai_chat_stream")).toBe(1);
    await fire(bridge, "ai-chat-chunk", { content: "[a-z]+.", requestId: call.requestId });
    await act(async () => asked.resolve(null));
    await settle();
    expect(answers()).toEqual(["Use \\d+.", "Use [a-z]+."]);
    expect(dialog().textContent).toContain("Looked up: list_snippets");
    expect(stored.map((m) => [m.conversationId, m.role, m.content])).toEqual([
      ["conv_1", "user", "And for letters?"],
      ["conv_1", "assistant", "Use [a-z]+."],
    ]);
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("stops an answer: what came stays and is kept, later pieces are not shown, and the next question is asked", async () => {
    const { stored, handlers } = conversationStore();
    const first = pending<null>();
    let calls = 0;
    const bridge = await openDialog({ ...handlers, ai_chat_stream: () => (++calls === 1 ? first.promise : null) });
    await ask("Write a long poem");
    const call = bridge.calls.find((c) => c.cmd === "ai_chat_stream")!.args;
    await fire(bridge, "ai-chat-chunk", { content: "Roses are red", requestId: call.requestId });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
    await settle();
    await fire(bridge, "ai-chat-chunk", { content: ", violets", requestId: call.requestId });
    await act(async () => first.reject("Request timed out."));
    await settle();
    expect(answers()).toEqual(["Roses are red"]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(stored.map((m) => [m.role, m.content])).toEqual([
      ["user", "Write a long poem"],
      ["assistant", "Roses are red"],
    ]);
    await ask("Shorter, please");
    expect(bridge.count("ai_chat_stream")).toBe(2);
    expect(stored.at(-1)).toMatchObject({ conversationId: "conv_2", role: "user", content: "Shorter, please" });
  });

  it("says why an answer failed, and keeps the question", async () => {
    const { stored, handlers } = conversationStore();
    await openDialog({ ...handlers, ai_chat_stream: () => Promise.reject("API returned an error (401): bad key") });
    await ask("Hello?");
    expect((await screen.findByRole("alert")).textContent).toBe("API returned an error (401): bad key");
    expect(stored.map((m) => m.role)).toEqual(["user"]);
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
  });

  it("makes a snippet of an answer's code block: the dialog closes and the library is asked", async () => {
    const { handlers } = conversationStore();
    const heard: BusMessage[] = [];
    const stop = subscribe((m) => m.channel === "ai", (m) => heard.push(m));
    try {
      const bridge = await openDialog({
        ...handlers,
        ai_chat_stream: async ({ requestId }) => {
          bridge.fire("ai-chat-chunk", { content: "Try:\n```Python\nprint('hi')\n```", requestId });
          return null;
        },
      });
      await ask("Say hi in Python");
      await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Make a snippet of the code" })));
      expect(heard).toEqual([{ channel: "ai", type: "createSnippetFromCode", payload: { code: "print('hi')", language: "python" } }]);
      expect(document.querySelector(".tvl-ai-assistant")).toBeNull();
    } finally {
      stop();
    }
  });
});
