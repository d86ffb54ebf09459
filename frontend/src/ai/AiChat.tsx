// The AI chat: the stored conversations beside the open one, whose answers
// stream in pieces. The search window shows it as its AI tab and the main
// window in its assistant dialog; each tells its own requests apart.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../bridge/bridge";
import { AnswerState, NotAvailable } from "../components/States";
import { useT } from "../i18n/i18n";
import { PanelError } from "../pages/PanelError";
import { readOptional, writeLocal } from "../storage/local";
import { codeBlocks, conversationTitle, withPiece, withToolEvent, type CodeBlock, type ToolUse } from "./aiChat";
import {
  aiConversationMessages,
  askAi,
  clearAiConversation,
  createAiConversation,
  deleteAiConversation,
  getAiConversations,
  renameAiConversation,
  saveAiImage,
  storeAiMessage,
  type AiAttachment,
  type AiConversationSummary,
  type AiMessage,
} from "./api";
import "./aiChat.css";

/** A question handed to the chat from outside: asked at once, or only put in the box. */
export interface AiPrompt {
  text: string;
  autoSubmit: boolean;
  seq: number;
}

let requestCounter = 0;

/** The answer being written: the request it belongs to and the conversation it goes into. */
interface Asking {
  requestId: string;
  conversation: string | null;
}

export function AiChat({
  prompt = null,
  source,
  onCodeBlock,
}: {
  prompt?: AiPrompt | null;
  /** Begins this chat's request ids, so that answers meant for another window's chat are left alone. */
  source: string;
  /** Offered on every code block of an answer (the main window makes a snippet of it). */
  onCodeBlock?: (block: CodeBlock) => void;
}) {
  const t = useT();
  const [conversations, setConversations] = useState<Answer<AiConversationSummary[]> | null>(null);
  const [current, setCurrent] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [messages, setMessages] = useState<AiMessage[]>([]);
  const [attachments, setAttachments] = useState<AiAttachment[]>([]);
  const [draft, setDraft] = useState(() => readOptional<string>("ai-tab-draft") ?? "");
  const [asking, setAsking] = useState<Asking | null>(null);
  const [tools, setTools] = useState<ToolUse[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const pending = useRef<Asking | null>(null);
  // The request whose pieces are shown: the last one asked, until it is
  // stopped (a piece may still come just after its call answered).
  const shown = useRef<string | null>(null);
  const answer = useRef("");
  const picker = useRef<HTMLInputElement>(null);

  const refresh = useCallback(() => getAiConversations().then(setConversations), []);

  useEffect(() => {
    void refresh();
    const chunks = listen<{ content?: string; requestId?: string }>("ai-chat-chunk", (chunk) => {
      if (!chunk || chunk.requestId !== shown.current || typeof chunk.content !== "string") return;
      const piece = chunk.content;
      answer.current += piece;
      setMessages((list) => withPiece(list, piece));
    });
    const toolEvents = listen<{ requestId?: string }>("ai-chat-tool", (event) => {
      if (event?.requestId === shown.current) setTools((uses) => withToolEvent(uses, event));
    });
    return () => {
      chunks();
      toolEvents();
    };
  }, [refresh]);

  const keepDraft = (text: string) => {
    setDraft(text);
    writeLocal("ai-tab-draft", text);
  };

  // The answer so far is kept in its conversation, once, when it ends or
  // is stopped. Storing is best effort: a chat goes on when the store
  // cannot keep it.
  const finish = useCallback(
    async (ended: Asking) => {
      if (pending.current?.requestId !== ended.requestId) return;
      pending.current = null;
      setAsking(null);
      if (ended.conversation && answer.current !== "") await storeAiMessage(ended.conversation, { role: "assistant", content: answer.current });
      await refresh();
    },
    [refresh],
  );

  // The conversation a question is stored in: the open one, or a new one
  // named after it.
  const conversationFor = async (text: string): Promise<string | null> => {
    if (current) return current;
    const made = await createAiConversation(conversationTitle(text));
    if (made.kind !== "ok") return null;
    setCurrent(made.value.id);
    return made.value.id;
  };

  const send = async (text: string) => {
    // One answer at a time: a second question would take the first one's
    // pieces.
    if (text.trim() === "" || pending.current) return;
    const question: AiMessage = { role: "user", content: text, attachments };
    const history = [...messages, question];
    const ask: Asking = { requestId: `${source}-${Date.now()}-${++requestCounter}`, conversation: null };
    pending.current = ask;
    shown.current = ask.requestId;
    answer.current = "";
    setAsking(ask);
    setTools([]);
    setError(null);
    setMessages(history);
    setAttachments([]);
    keepDraft("");
    ask.conversation = await conversationFor(text);
    if (ask.conversation) {
      await storeAiMessage(ask.conversation, question);
      void refresh();
    }
    if (pending.current !== ask) return;
    const asked = await askAi(history, ask.requestId);
    if (pending.current !== ask) return; // stopped meanwhile
    if (asked.kind === "not-available") setUnavailable(asked.command);
    else if (asked.kind === "error") setError(asked.message);
    await finish(ask);
  };

  /** Stops waiting for the answer: what arrived stays, nothing more is shown. */
  const stop = () => {
    shown.current = null;
    if (pending.current) void finish(pending.current);
  };

  const open = async (id: string) => {
    const stored = await aiConversationMessages(id);
    if (stored.kind !== "ok") {
      if (stored.kind === "error") setError(stored.message);
      return;
    }
    stop();
    setCurrent(id);
    setTools([]);
    setMessages(stored.value.map((m) => ({ role: m.role === "assistant" ? "assistant" : "user", content: m.content, attachments: m.attachments })));
  };

  const startNew = () => {
    stop();
    setCurrent(null);
    setTools([]);
    setMessages([]);
  };

  const remove = async (id: string) => {
    const done = await deleteAiConversation(id);
    if (done.kind === "error") setError(done.message);
    if (id === current) startNew();
    await refresh();
  };

  const rename = async () => {
    if (!renaming) return;
    const { id, title } = renaming;
    setRenaming(null);
    const done = await renameAiConversation(id, title.trim());
    if (done.kind === "error") setError(done.message);
    await refresh();
  };

  const clear = async () => {
    if (!current) return;
    stop();
    await clearAiConversation(current);
    setMessages([]);
    await refresh();
  };

  const attach = (files: FileList | null) => {
    for (const file of Array.from(files ?? [])) {
      const reader = new FileReader();
      reader.onload = () => {
        if (typeof reader.result !== "string") return;
        void saveAiImage(reader.result, file.name).then((saved) => {
          if (saved.kind === "ok") setAttachments((list) => [...list, saved.value].slice(0, 4));
          else if (saved.kind === "error") setError(saved.message);
        });
      };
      reader.readAsDataURL(file);
    }
  };

  useEffect(() => {
    if (!prompt) return;
    if (prompt.autoSubmit) void send(prompt.text);
    else keepDraft(prompt.text);
    // Each prompt is taken once, when it arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prompt?.seq]);

  if (conversations?.kind !== "ok") return <AnswerState answer={conversations} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  // The last message, when it is the answer to the last question.
  const answering = messages.at(-1)?.role === "assistant" ? messages.length - 1 : -1;
  return (
    <div className="tvl-search-ai tvl-ai-chat" aria-busy={asking ? "true" : undefined}>
      <nav className="tvl-search-ai-conversations" aria-label={t("search.ai.conversations")}>
        <button type="button" onClick={startNew}>
          {t("search.ai.newChat")}
        </button>
        <ul>
          {conversations.value.map((c) => (
            <li key={c.id} data-conversation={c.id} aria-current={c.id === current ? "true" : undefined}>
              {renaming?.id === c.id ? (
                <input
                  aria-label={t("search.ai.rename")}
                  autoFocus
                  value={renaming.title}
                  onChange={(e) => setRenaming({ id: c.id, title: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void rename();
                    if (e.key === "Escape") setRenaming(null);
                  }}
                  onBlur={() => void rename()}
                />
              ) : (
                <button type="button" className="tvl-search-ai-open" onClick={() => void open(c.id)}>
                  {c.title || t("search.ai.untitled")}
                </button>
              )}
              <button type="button" aria-label={`${t("search.ai.rename")}: ${c.title}`} onClick={() => setRenaming({ id: c.id, title: c.title })}>
                {t("search.ai.rename")}
              </button>
              <button type="button" aria-label={`${t("search.ai.delete")}: ${c.title}`} onClick={() => void remove(c.id)}>
                {t("search.ai.delete")}
              </button>
            </li>
          ))}
        </ul>
        {current && (
          <button type="button" onClick={() => void clear()}>
            {t("search.ai.clear")}
          </button>
        )}
      </nav>
      <ol className="tvl-search-ai-messages">
        {messages.map((m, i) => (
          <li key={i} data-role={m.role}>
            {m.content}
            {m.attachments?.map((a) => a.thumb && <img key={a.path} src={a.thumb} alt={a.name ?? ""} />)}
            {onCodeBlock && m.role === "assistant" && !(asking && i === answering) && (
              <CodeActions blocks={codeBlocks(m.content)} onCodeBlock={onCodeBlock} />
            )}
          </li>
        ))}
        {asking && answering === -1 && tools.length === 0 && <li data-waiting="true">{t("search.ai.waiting")}</li>}
      </ol>
      {tools.length > 0 && <ToolList uses={tools} />}
      <PanelError message={error} />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void send(draft);
        }}
      >
        <textarea
          aria-label={t("search.ai.placeholder")}
          placeholder={t("search.ai.placeholder")}
          value={draft}
          rows={2}
          onChange={(e) => keepDraft(e.target.value)}
          onKeyDown={(e) => {
            // Enter asks; Shift+Enter starts a new line.
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send(draft);
            }
          }}
        />
        <input ref={picker} type="file" accept="image/*" multiple hidden onChange={(e) => attach(e.target.files)} />
        <button type="button" onClick={() => picker.current?.click()} disabled={attachments.length >= 4}>
          {t("search.ai.attach")}
          {attachments.length > 0 && ` (${attachments.length})`}
        </button>
        {asking ? (
          <button type="button" onClick={stop}>
            {t("search.ai.stop")}
          </button>
        ) : (
          <button type="submit">{t("search.ai.send")}</button>
        )}
      </form>
    </div>
  );
}

function ToolList({ uses }: { uses: readonly ToolUse[] }) {
  const t = useT();
  return (
    <ul className="tvl-ai-chat-tools">
      {uses.map((use, i) => (
        <li key={i} data-status={use.status}>
          {t(`search.ai.tool.${use.status}`, { name: use.name })}
        </li>
      ))}
    </ul>
  );
}

function CodeActions({ blocks, onCodeBlock }: { blocks: readonly CodeBlock[]; onCodeBlock: (block: CodeBlock) => void }) {
  const t = useT();
  if (blocks.length === 0) return null;
  return (
    <div className="tvl-ai-chat-code">
      {blocks.map((block, i) => (
        <button key={i} type="button" onClick={() => onCodeBlock(block)}>
          {blocks.length === 1 ? t("search.ai.makeSnippet") : t("search.ai.makeSnippetN", { n: i + 1 })}
        </button>
      ))}
    </div>
  );
}
