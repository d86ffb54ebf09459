// The search panel's AI and plug-in tabs. Their back ends come with other
// parts of the program: each tab calls its commands and shows the
// not-available state while they have no body.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../../bridge/bridge";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { readOptional, writeLocal } from "../../storage/local";
import { PanelError, useAttempt } from "../PanelError";
import { askAi, getAiConversations, installedPlugins, launchApp, listApps, openInstalledPlugin, type AiMessage, type AppEntry } from "./api";

let requestCounter = 0;

/** The AI tab: one conversation, the question's answer streamed in pieces. */
export function AiTab({ prompt }: { prompt: { text: string; autoSubmit: boolean; seq: number } | null }) {
  const t = useT();
  const [conversations, setConversations] = useState<Answer<unknown> | null>(null);
  const [messages, setMessages] = useState<AiMessage[]>([]);
  const [draft, setDraft] = useState(() => readOptional<string>("ai-tab-draft") ?? "");
  const { attempt, error, unavailable } = useAttempt();
  const pending = useRef<string | null>(null);

  useEffect(() => {
    void getAiConversations().then(setConversations);
    return listen<{ content?: string; requestId?: string }>("ai-chat-chunk", (chunk) => {
      if (!chunk || chunk.requestId !== pending.current || typeof chunk.content !== "string") return;
      const piece = chunk.content;
      setMessages((list) => {
        const last = list.at(-1);
        return last?.role === "assistant" ? [...list.slice(0, -1), { ...last, content: last.content + piece }] : [...list, { role: "assistant", content: piece }];
      });
    });
  }, []);

  const keepDraft = (text: string) => {
    setDraft(text);
    writeLocal("ai-tab-draft", text);
  };

  const send = useCallback(
    async (text: string) => {
      if (text.trim() === "") return;
      const history = [...messages, { role: "user" as const, content: text }];
      setMessages(history);
      keepDraft("");
      const requestId = `search-${Date.now()}-${++requestCounter}`;
      pending.current = requestId;
      await attempt(() => askAi(history, requestId));
    },
    [messages, attempt],
  );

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
      <ol className="tvl-search-ai-messages">
        {messages.map((m, i) => (
          <li key={i} data-role={m.role}>
            {m.content}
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
