// Texts the user keeps typing, offered as snippets: accepting one creates it
// in the selected group, dismissing one tells the keyboard service to stop
// offering it.
import { useEffect, useRef, useState } from "react";
import { emit, listen, NotAvailableError, type Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { createSnippet, dismissSuggestion, pendingSuggestions } from "../api";
import { BarAnswerNote } from "../bar/BarNote";
import { addSuggestion, snippetOf, suggestionList, type Suggestion } from "./list";

type Failure = Answer<unknown> | null;

const failureOf = (error: unknown): Failure =>
  error instanceof NotAvailableError
    ? { kind: "not-available", command: error.command }
    : { kind: "error", message: (error as Error).message };

export function SuggestedSnippets({ groupKey }: { groupKey: string | null }) {
  const t = useT();
  const { config } = useGlobal();
  // Before the settings arrive the feature counts as on, as its default is.
  const enabled = config?.enableSuggestedSnippets !== false;
  const [list, setList] = useState<readonly Suggestion[]>([]);
  const [loaded, setLoaded] = useState<Answer<unknown> | null>(null);
  const [failure, setFailure] = useState<Failure>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const on = useRef(enabled);
  on.current = enabled;

  useEffect(() => {
    let live = true;
    void pendingSuggestions().then((answer) => {
      if (!live) return;
      setLoaded(answer);
      if (answer.kind === "ok" && on.current) setList((current) => suggestionList(answer.value).reduce(addSuggestion, current));
    });
    const stops = [
      listen("suggested-snippets:update", (payload) => {
        if (on.current) setList((current) => addSuggestion(current, payload));
      }),
      listen("suggested-snippets:cleared", () => setList([])),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  useEffect(() => {
    if (!enabled) setList([]);
  }, [enabled]);

  const remove = (content: string) => setList((current) => current.filter((s) => s.content !== content));
  const run = async (suggestion: Suggestion, work: () => Promise<void>) => {
    setBusy(suggestion.content);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      setFailure(failureOf(error));
    } finally {
      setBusy(null);
    }
  };
  const dismiss = async (suggestion: Suggestion) => {
    await dismissSuggestion(suggestion.content);
    remove(suggestion.content);
  };
  // Once the snippet exists the suggestion leaves the list even if the
  // dismissal then fails: offering it again would create it twice.
  const accept = async (suggestion: Suggestion, target: string) => {
    const stored = await createSnippet(JSON.stringify(snippetOf(suggestion)), target);
    remove(suggestion.content);
    void emit("snippet-created", { snippetKey: stored.key, groupKey: target });
    await dismissSuggestion(suggestion.content);
  };

  if (loaded?.kind === "not-available" || loaded?.kind === "error") {
    return (
      <aside className="tvl-suggestions" aria-label={t("suggestion.title")}>
        <BarAnswerNote answer={loaded} label={t("suggestion.title")} />
      </aside>
    );
  }
  if (!enabled || list.length === 0) return null;
  return (
    <aside className="tvl-suggestions" aria-label={t("suggestion.title")}>
      <h2>{t("suggestion.title")}</h2>
      <ul className="tvl-list">
        {list.map((s) => (
          <li key={s.content} className="tvl-suggestion" data-content={s.content}>
            <pre>{s.content}</pre>
            <span className="tvl-muted">
              {t("suggestion.typed", { count: s.count })}
              {s.suggestedAbbr && ` · ${t("suggestion.abbr", { abbr: s.suggestedAbbr })}`}
            </span>
            <div className="tvl-actions">
              <button
                type="button"
                data-suggestion="accept"
                disabled={busy !== null || groupKey === null}
                title={groupKey === null ? t("suggestion.pickGroup") : undefined}
                onClick={() => groupKey !== null && void run(s, () => accept(s, groupKey))}
              >
                {t("suggestion.accept")}
              </button>
              <button
                type="button"
                data-suggestion="dismiss"
                disabled={busy !== null}
                onClick={() => void run(s, () => dismiss(s))}
              >
                {t("suggestion.dismiss")}
              </button>
            </div>
          </li>
        ))}
      </ul>
      {groupKey === null && <p className="tvl-hint">{t("suggestion.pickGroup")}</p>}
      <BarAnswerNote answer={failure} label={t("suggestion.title")} />
    </aside>
  );
}
