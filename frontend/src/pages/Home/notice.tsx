// The main window's one line of feedback: what a command refused, what is
// not available in this build, what an action needs first.
import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import type { Answer } from "../../bridge/bridge";
import { useT } from "../../i18n/i18n";
import { unavailableText } from "../../components/unavailable";

export type NoticeKind = "error" | "warning" | "info";
export interface Notice {
  kind: NoticeKind;
  text: string;
}

type Show = (kind: NoticeKind, text: string) => void;
const NoticeContext = createContext<Show>(() => {});

export function useNotice(): Show {
  return useContext(NoticeContext);
}

/**
 * Turns a failed answer into its notice; true when the answer was ok. The
 * caller leaves its state as it was when this says false.
 */
export function useReport(): (answer: Answer<unknown> | { kind: string; message?: string }) => boolean {
  const show = useNotice();
  const t = useT();
  return useCallback(
    (answer) => {
      if (answer.kind === "ok") return true;
      if (answer.kind === "not-available") {
        show("warning", unavailableText(t, (answer as { command: string }).command));
      } else {
        show("error", (answer as { message?: string }).message ?? "");
      }
      return false;
    },
    [show, t],
  );
}

export function NoticeArea({ children }: { children: ReactNode }) {
  const t = useT();
  const [notice, setNotice] = useState<Notice | null>(null);
  const show = useCallback<Show>((kind, text) => setNotice({ kind, text }), []);
  return (
    <NoticeContext.Provider value={show}>
      {children}
      <div className="tvl-notice-area" aria-live="polite">
        {notice && (
          <div className={`tvl-notice tvl-notice-${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"} data-notice={notice.kind}>
            <span>{notice.text}</span>
            <button type="button" onClick={() => setNotice(null)} aria-label={t("home.notice.dismiss")}>
              ×
            </button>
          </div>
        )}
      </div>
    </NoticeContext.Provider>
  );
}
