// The status bar's own small forms of the shared states: a bar is one line,
// so a part that cannot work says so in a few words with the detail on hover.
import type { Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { unavailableText } from "../../../components/unavailable";

/** A part of the bar whose command is not in this build. */
export function BarUnavailable({ command, label }: { command: string; label: string }) {
  const t = useT();
  return (
    <span
      className="tvl-bar-note tvl-bar-unavailable"
      data-state="not-available"
      data-command={command}
      title={unavailableText(t, command)}
    >
      {t("statusbar.unavailable", { part: label })}
    </span>
  );
}

/** What a failed or refused command leaves in the bar, or null for an answer that worked. */
export function BarAnswerNote({ answer, label }: { answer: Answer<unknown> | null; label: string }) {
  if (answer === null || answer.kind === "ok") return null;
  if (answer.kind === "not-available") return <BarUnavailable command={answer.command} label={label} />;
  return (
    <span className="tvl-bar-note tvl-bar-error" data-state="error" role="alert">
      {label}: {answer.message}
    </span>
  );
}
