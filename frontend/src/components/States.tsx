import { useT } from "../i18n/i18n";
import type { Answer } from "../bridge/bridge";
import { unavailableText } from "./unavailable";

export function Spinner() {
  const t = useT();
  return (
    <div className="tvl-centre" role="status" aria-live="polite">
      <div className="tvl-spinner" aria-hidden="true" />
      <span className="tvl-visually-hidden">{t("common.loading")}</span>
    </div>
  );
}

/** Drawn where a part would be when its back end is not in this build. */
export function NotAvailable({ command }: { command: string }) {
  const t = useT();
  return (
    <div className="tvl-state tvl-state-unavailable" role="note" data-state="not-available" data-command={command}>
      <h2>{t("common.notAvailable.title")}</h2>
      <p>{unavailableText(t, command)}</p>
    </div>
  );
}

export function ErrorState({ message, onRetry }: { message: string; onRetry?: () => void }) {
  const t = useT();
  return (
    <div className="tvl-state tvl-state-error" role="alert" data-state="error">
      <h2>{t("common.error.title")}</h2>
      <p>{message}</p>
      {onRetry && (
        <button type="button" onClick={onRetry}>
          {t("common.retry")}
        </button>
      )}
    </div>
  );
}

/** The state of a part whose data did not arrive, or null when it did. */
export function AnswerState({ answer, onRetry }: { answer: Answer<unknown> | null; onRetry?: () => void }) {
  if (answer === null) return <Spinner />;
  if (answer.kind === "not-available") return <NotAvailable command={answer.command} />;
  if (answer.kind === "error") return <ErrorState message={answer.message} onRetry={onRetry} />;
  return null;
}
