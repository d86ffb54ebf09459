// The AI assistant of the main window: a dialog over the library with the
// user's conversations. While the AI back end is not part of the build the
// dialog says so instead of offering a chat that cannot answer.
import { useCallback, useEffect, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { aiConversations, openAiChat } from "../api";
import { DialogButton } from "../bar/DialogButton";

interface Conversation {
  id: string;
  title?: string;
}

function AiDialogBody() {
  const t = useT();
  const [conversations, setConversations] = useState<Answer<Conversation[]> | null>(null);
  const [opened, setOpened] = useState<Answer<unknown> | null>(null);
  const load = useCallback(() => {
    setConversations(null);
    void aiConversations().then(setConversations);
  }, []);
  useEffect(load, [load]);
  if (conversations?.kind !== "ok") return <AnswerState answer={conversations} onRetry={load} />;
  return (
    <>
      {conversations.value.length === 0 ? (
        <p className="tvl-empty">{t("ai.assistant.noConversations")}</p>
      ) : (
        <ul className="tvl-list">
          {conversations.value.map((c) => (
            <li key={c.id} className="tvl-row">
              {c.title || t("ai.assistant.untitled")}
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={async () => setOpened(await openAiChat())}>
        {t("ai.assistant.openChat")}
      </button>
      {opened && opened.kind !== "ok" && <AnswerState answer={opened} />}
    </>
  );
}

export function AiAssistantButton() {
  const t = useT();
  return (
    <DialogButton name="ai" label={t("ai.assistant.open")} title={t("ai.assistant.title")} className="tvl-ai-assistant">
      <AiDialogBody />
    </DialogButton>
  );
}
