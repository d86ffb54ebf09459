// The main window's bottom line: sync, the keyboard service, updates, the
// version, and the ways to statistics, the AI assistant and feedback.
import { useEffect, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { AiAssistantButton } from "../ai/AiAssistant";
import { appVersion, openFeedback } from "../api";
import { StatsButton } from "../stats/Statistics";
import { BarAnswerNote } from "./BarNote";
import { KeyboardState } from "./KeyboardState";
import { SyncControls } from "./SyncControls";
import { UpdateOffer } from "./UpdateOffer";

function FeedbackButton() {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  return (
    <span className="tvl-bar-feedback">
      <button type="button" data-bar="feedback" onClick={async () => setAnswer(await openFeedback())}>
        {t("statusbar.feedback")}
      </button>
      <BarAnswerNote answer={answer} label={t("statusbar.feedback")} />
    </span>
  );
}

function Version() {
  const t = useT();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void appVersion().then((a) => live && setVersion(a.kind === "ok" ? a.value : null));
    return () => {
      live = false;
    };
  }, []);
  return version === null ? null : <span className="tvl-bar-version">{t("statusbar.version", { version })}</span>;
}

/** `snippetKey`: the snippet open in the editor, which can be synced on its own. */
export function StatusBar({ snippetKey = null }: { snippetKey?: string | null }) {
  const t = useT();
  return (
    <footer className="tvl-statusbar" aria-label={t("statusbar.title")}>
      <SyncControls snippetKey={snippetKey} />
      <KeyboardState />
      <span className="tvl-bar-spacer" />
      <UpdateOffer />
      <StatsButton />
      <AiAssistantButton />
      <FeedbackButton />
      <Version />
    </footer>
  );
}
