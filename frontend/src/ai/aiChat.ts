// The chat's page logic: answers growing piece by piece, the model's tool
// use as the person is shown it, the code blocks of an answer, and the
// title a new conversation takes.
import type { AiMessage } from "./api";

/** `list` with `piece` added to the answer being written, or a new answer begun with it. */
export function withPiece(list: readonly AiMessage[], piece: string): AiMessage[] {
  const last = list.at(-1);
  return last?.role === "assistant" ? [...list.slice(0, -1), { ...last, content: last.content + piece }] : [...list, { role: "assistant", content: piece }];
}

/** One tool the model used while answering: its name and how the call went. */
export interface ToolUse {
  name: string;
  status: "running" | "ok" | "error";
}

/** `uses` after the event `payload` of "ai-chat-tool": a call starts, or the last one of its name ends. Anything else changes nothing. */
export function withToolEvent(uses: readonly ToolUse[], payload: unknown): ToolUse[] {
  const event = payload as { name?: unknown; status?: unknown } | null;
  const name = typeof event?.name === "string" ? event.name : "";
  const status = event?.status;
  if (name === "" || (status !== "running" && status !== "ok" && status !== "error")) return [...uses];
  if (status === "running") return [...uses, { name, status }];
  let at = uses.length - 1;
  while (at >= 0 && !(uses[at]!.name === name && uses[at]!.status === "running")) at--;
  if (at === -1) return [...uses, { name, status }];
  return uses.map((u, i) => (i === at ? { name, status } : u));
}

/** A fenced block of an answer: its language (lower case, maybe empty) and its code. */
export interface CodeBlock {
  language: string;
  code: string;
}

const FENCE = "```";

/**
 * The fenced blocks of `text`, in order: a block opens at three backticks,
 * its language is the rest of that line; its code runs to the next three
 * backticks. A fence left open ends the search.
 */
export function codeBlocks(text: string): CodeBlock[] {
  const blocks: CodeBlock[] = [];
  let from = 0;
  for (;;) {
    const open = text.indexOf(FENCE, from);
    if (open === -1) break;
    const lineEnd = text.indexOf("\n", open + FENCE.length);
    if (lineEnd === -1) break;
    const close = text.indexOf(FENCE, lineEnd + 1);
    if (close === -1) break;
    const code = text.slice(lineEnd + 1, close).replace(/\n$/, "");
    if (code.trim() !== "") blocks.push({ language: text.slice(open + FENCE.length, lineEnd).trim().toLowerCase(), code });
    from = close + FENCE.length;
  }
  return blocks;
}

/** A new conversation is named after its first question, cut to 40 characters (not halfway through one). */
export function conversationTitle(question: string): string {
  return [...question.trim()].slice(0, 40).join("");
}
