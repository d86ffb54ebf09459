// A quiet update check shortly after start, and the offer to install what it
// found: download with its progress, then a restart to run the new version.
import { useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { updatesShown } from "../../../settings/updates";
import { checkForUpdate, distributionInfo, installUpdate, restartApp } from "../api";
import { BarAnswerNote, BarUnavailable } from "./BarNote";
import { offeredVersion, progressPercent } from "../../../sync/rules";

/** Start-up is busy enough: the check waits until the window has settled. */
export const UPDATE_CHECK_DELAY_MS = 10_000;

type Stage =
  | { kind: "idle" }
  | { kind: "offered"; version: string }
  | { kind: "installing"; version: string; percent: number | null }
  | { kind: "installed"; version: string }
  | { kind: "failed"; version: string; answer: Answer<unknown> };

export function UpdateOffer() {
  const t = useT();
  const [check, setCheck] = useState<Answer<unknown> | null>(null);
  const [stage, setStage] = useState<Stage>({ kind: "idle" });
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const timer = setTimeout(async () => {
      // A build installed by a package manager is updated by it, not by us.
      if (!updatesShown(await distributionInfo())) return;
      if (!live.current) return;
      void checkForUpdate().then((answer) => {
        if (!live.current) return;
        setCheck(answer);
        if (answer.kind === "error") console.warn("[Update] check failed:", answer.message);
        const version = answer.kind === "ok" ? offeredVersion(answer.value) : null;
        if (version !== null) setStage({ kind: "offered", version });
      });
    }, UPDATE_CHECK_DELAY_MS);
    const stop = listen("selfupdate-progress", (payload) => {
      const percent = progressPercent(payload);
      if (percent !== null) setStage((s) => (s.kind === "installing" ? { ...s, percent } : s));
    });
    return () => {
      live.current = false;
      clearTimeout(timer);
      stop();
    };
  }, []);

  const install = async (version: string) => {
    setStage({ kind: "installing", version, percent: null });
    const answer = await installUpdate();
    if (!live.current) return;
    setStage(answer.kind === "ok" ? { kind: "installed", version } : { kind: "failed", version, answer });
  };

  if (check?.kind === "not-available") return <BarUnavailable command={check.command} label={t("statusbar.update.title")} />;
  switch (stage.kind) {
    case "idle":
      return null;
    case "offered":
      return (
        <span className="tvl-bar-update">
          {t("statusbar.update.available", { version: stage.version })}{" "}
          <button type="button" data-update="install" onClick={() => void install(stage.version)}>
            {t("statusbar.update.install")}
          </button>
        </span>
      );
    case "installing":
      return (
        <span className="tvl-bar-update" role="status" data-update="progress">
          {stage.percent === null
            ? t("statusbar.update.downloading")
            : t("statusbar.update.progress", { percent: stage.percent })}
        </span>
      );
    case "installed":
      return (
        <span className="tvl-bar-update">
          {t("statusbar.update.ready", { version: stage.version })}{" "}
          <button
            type="button"
            data-update="restart"
            onClick={async () => {
              const restarted = await restartApp();
              if (restarted.kind !== "ok" && live.current) setStage({ kind: "failed", version: stage.version, answer: restarted });
            }}
          >
            {t("statusbar.update.restart")}
          </button>
        </span>
      );
    case "failed":
      return (
        <span className="tvl-bar-update">
          <BarAnswerNote answer={stage.answer} label={t("statusbar.update.title")} />{" "}
          <button type="button" onClick={() => void install(stage.version)}>
            {t("common.retry")}
          </button>
        </span>
      );
  }
}
