// The search panel's AI and plug-in tabs. Their back ends come with other
// parts of the program: each tab calls its commands and shows the
// not-available state while they have no body.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../../bridge/bridge";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { readOptional, writeLocal } from "../../storage/local";
import { PanelError, useAttempt } from "../PanelError";
import {
  aiConversationMessages,
  askAi,
  clearAiConversation,
  createAiConversation,
  deleteAiConversation,
  getAiConversations,
  installedPlugins,
  launchApp,
  listApps,
  openInstalledPlugin,
  renameAiConversation,
  saveAiImage,
  storeAiMessage,
  type AiAttachment,
  type AiConversationSummary,
  type AiMessage,
  type AppEntry,
} from "./api";

let requestCounter = 0;

/** The AI tab: the stored conversations beside the open one, whose answers stream in pieces. */
export function AiTab({ prompt }: { prompt: { text: string; autoSubmit: boolean; seq: number } | null }) {
  const t = useT();
  const [conversations, setConversations] = useState<Answer<AiConversationSummary[]> | null>(null);
  const [current, setCurrent] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [messages, setMessages] = useState<AiMessage[]>([]);
  const [attachments, setAttachments] = useState<AiAttachment[]>([]);
  const [draft, setDraft] = useState(() => readOptional<string>("ai-tab-draft") ?? "");
  const { attempt, error, unavailable } = useAttempt();
  const pending = useRef<string | null>(null);
  const answer = useRef("");
  const picker = useRef<HTMLInputElement>(null);

  const refresh = useCallback(() => getAiConversations().then(setConversations), []);

  useEffect(() => {
    void refresh();
    return listen<{ content?: string; requestId?: string }>("ai-chat-chunk", (chunk) => {
      if (!chunk || chunk.requestId !== pending.current || typeof chunk.content !== "string") return;
      const piece = chunk.content;
      answer.current += piece;
      setMessages((list) => {
        const last = list.at(-1);
        return last?.role === "assistant" ? [...list.slice(0, -1), { ...last, content: last.content + piece }] : [...list, { role: "assistant", content: piece }];
      });
    });
  }, [refresh]);

  const keepDraft = (text: string) => {
    setDraft(text);
    writeLocal("ai-tab-draft", text);
  };

  // The conversation a message is stored in: the open one, or a new one
  // named after its first question. Storing is best effort: a chat goes on
  // when the store cannot keep it.
  const conversationFor = async (text: string): Promise<string | null> => {
    if (current) return current;
    const made = await createAiConversation(text.trim().slice(0, 40));
    if (made.kind !== "ok") return null;
    setCurrent(made.value.id);
    return made.value.id;
  };

  const send = useCallback(
    async (text: string) => {
      if (text.trim() === "") return;
      const question: AiMessage = { role: "user", content: text, attachments };
      const history = [...messages, question];
      setMessages(history);
      setAttachments([]);
      keepDraft("");
      const requestId = `search-${Date.now()}-${++requestCounter}`;
      pending.current = requestId;
      answer.current = "";
      const id = await conversationFor(text);
      if (id) {
        await storeAiMessage(id, question);
        void refresh();
      }
      await attempt(() => askAi(history, requestId));
      if (id && answer.current !== "") await storeAiMessage(id, { role: "assistant", content: answer.current });
      await refresh();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [messages, attachments, current, attempt, refresh],
  );

  const open = async (id: string) => {
    const stored = await aiConversationMessages(id);
    if (stored.kind !== "ok") return;
    pending.current = null;
    setCurrent(id);
    setMessages(stored.value.map((m) => ({ role: m.role === "assistant" ? "assistant" : "user", content: m.content, attachments: m.attachments })));
  };

  const startNew = () => {
    pending.current = null;
    setCurrent(null);
    setMessages([]);
  };

  const remove = async (id: string) => {
    await attempt(async () => {
      const done = await deleteAiConversation(id);
      if (done.kind === "error") throw new Error(done.message);
    });
    if (id === current) startNew();
    await refresh();
  };

  const rename = async () => {
    if (!renaming) return;
    const { id, title } = renaming;
    setRenaming(null);
    await renameAiConversation(id, title.trim());
    await refresh();
  };

  const clear = async () => {
    if (!current) return;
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
  return (
    <div className="tvl-search-ai">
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
          </li>
        ))}
      </ol>
      <PanelError message={error} />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void send(draft);
        }}
      >
        <textarea aria-label={t("search.ai.placeholder")} placeholder={t("search.ai.placeholder")} value={draft} rows={2} onChange={(e) => keepDraft(e.target.value)} />
        <input ref={picker} type="file" accept="image/*" multiple hidden onChange={(e) => attach(e.target.files)} />
        <button type="button" onClick={() => picker.current?.click()} disabled={attachments.length >= 4}>
          {t("search.ai.attach")}
          {attachments.length > 0 && ` (${attachments.length})`}
        </button>
        <button type="submit">{t("search.ai.send")}</button>
      </form>
    </div>
  );
}

/** The plug-in tab: installed plug-ins to open in the panel, and applications to launch. */
export function PluginTab() {
  const t = useT();
  const [installed, setInstalled] = useState<Answer<string[]> | null>(null);
  const [apps, setApps] = useState<Answer<AppEntry[]> | null>(null);
  const { attempt, error, unavailable } = useAttempt();

  useEffect(() => {
    void installedPlugins().then(setInstalled);
    void listApps().then(setApps);
  }, []);

  const open = (name: string) =>
    attempt(async () => {
      if (!(await openInstalledPlugin(name))) throw new Error(name);
    });

  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  return (
    <div className="tvl-search-plugins">
      <section aria-label={t("search.plugin.installed")}>
        <h2>{t("search.plugin.installed")}</h2>
        {installed?.kind === "ok" ? (
          <ul>
            {installed.value.map((name) => (
              <li key={name}>
                <button type="button" onClick={() => void open(name)}>
                  {name}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <AnswerState answer={installed} />
        )}
      </section>
      <section aria-label={t("search.plugin.apps")}>
        <h2>{t("search.plugin.apps")}</h2>
        {apps?.kind === "ok" ? (
          <ul>
            {(Array.isArray(apps.value) ? apps.value : []).map((app) => (
              <li key={app.path ?? app.name}>
                <button type="button" onClick={() => void attempt(() => launchApp(app.path ?? ""))}>
                  {app.name ?? app.path}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <AnswerState answer={apps} />
        )}
      </section>
      <PanelError message={error} />
    </div>
  );
}
