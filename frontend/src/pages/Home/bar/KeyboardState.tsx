// Whether the keyboard service that expands abbreviations runs, and a way to
// start it again when it does not; while it runs, whether expansion is
// switched on (the tray, its hot key and the settings switch it, and each
// announces it, which reloads the settings).
import { useCallback, useEffect, useState } from "react";
import { listen, type Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { keyboardRunning, retryKeyboard } from "../api";
import { BarAnswerNote } from "./BarNote";

/** Events after which the service may have started or stopped. */
const KEYBOARD_EVENTS = ["setup:ready", "backend-ready", "setup:need_permission"];

export function KeyboardState() {
  const t = useT();
  const { config } = useGlobal();
  const [running, setRunning] = useState<Answer<boolean> | null>(null);
  const [retry, setRetry] = useState<Answer<unknown> | null>(null);
  const [retrying, setRetrying] = useState(false);

  const load = useCallback(() => {
    void keyboardRunning().then(setRunning);
  }, []);
  useEffect(() => {
    load();
    window.addEventListener("focus", load);
    const stops = KEYBOARD_EVENTS.map((event) => listen(event, load));
    return () => {
      window.removeEventListener("focus", load);
      stops.forEach((stop) => stop());
    };
  }, [load]);

  if (running?.kind !== "ok") return <BarAnswerNote answer={running} label={t("statusbar.keyboard.title")} />;
  if (running.value && config?.enableShortcut === false) {
    return (
      <span className="tvl-bar-keyboard" data-keyboard="off">
        {t("statusbar.keyboard.off")}
      </span>
    );
  }
  if (running.value) {
    return (
      <span className="tvl-bar-keyboard" data-keyboard="running">
        {t("statusbar.keyboard.running")}
      </span>
    );
  }
  return (
    <span className="tvl-bar-keyboard" data-keyboard="stopped">
      {t("statusbar.keyboard.stopped")}{" "}
      <button
        type="button"
        disabled={retrying}
        onClick={async () => {
          setRetrying(true);
          const answer = await retryKeyboard();
          setRetrying(false);
          setRetry(answer.kind === "ok" && answer.value === false ? { kind: "error", message: t("statusbar.keyboard.stillStopped") } : answer);
          load();
        }}
      >
        {t("statusbar.keyboard.retry")}
      </button>
      <BarAnswerNote answer={retry} label={t("statusbar.keyboard.title")} />
    </span>
  );
}
