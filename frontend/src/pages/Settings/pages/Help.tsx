// Version and updates, questions, and where to get help.
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { checkForUpdate } from "../api";
import { useT } from "../../../i18n/i18n";
import { AnswerState } from "../../../components/States";
import { useAnswer } from "../../../settings/form";
import { pagePath } from "../navigation";
import { updatesShown } from "../../../settings/updates";

export function UpdateSettings() {
  const t = useT();
  const [version, reload] = useAnswer("get_current_version");
  const [info] = useAnswer("get_distribution_info");
  const [check, setCheck] = useState<Answer<[boolean, string, string]> | null>(null);
  const [checking, setChecking] = useState(false);
  if (version?.kind !== "ok") return <AnswerState answer={version} onRetry={reload} />;
  return (
    <div className="tvl-settings-form">
      <p data-testid="version">{t("statusbar.version", { version: version.value })}</p>
      {updatesShown(info) && (
        <>
          <button
            type="button"
            disabled={checking}
            onClick={async () => {
              setChecking(true);
              setCheck(await checkForUpdate());
              setChecking(false);
            }}
          >
            {t("settings.update.check")}
          </button>
          {check?.kind === "ok" && (
            <p role="status">
              {check.value[0] ? t("settings.update.available", { version: check.value[1] }) : t("settings.update.latest")}
            </p>
          )}
          {check && check.kind !== "ok" && <AnswerState answer={check} />}
        </>
      )}
      {!updatesShown(info) && <p role="status">{t("settings.update.noService")}</p>}
    </div>
  );
}

export function FaqPage() {
  const t = useT();
  return (
    <dl className="tvl-faq">
      {["abbr", "clipboard", "secret", "sync"].map((q) => (
        <div key={q}>
          <dt>{t(`settings.faq.${q}.q`)}</dt>
          <dd>{t(`settings.faq.${q}.a`)}</dd>
        </div>
      ))}
    </dl>
  );
}

export function SupportPage() {
  const t = useT();
  return (
    <div className="tvl-settings-form">
      <p>{t("settings.support.body")}</p>
      <p>{t("settings.support.logs", { page: pagePath("data-advanced", (key) => t(`settings.nav.${key}`)) })}</p>
    </div>
  );
}
