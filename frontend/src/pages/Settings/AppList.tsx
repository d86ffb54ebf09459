// A list of applications kept for one setting: each named in a row (with
// what the setting keeps for it beside the name), removed from its row,
// added by name or picked from the applications running now.
import { useState, type ReactNode } from "react";
import type { Answer } from "../../bridge/bridge";
import { runningApps } from "./api";
import { AnswerState } from "../../components/States";
import { useT } from "../../i18n/i18n";

export function AppList({
  setting,
  title,
  none,
  addLabel,
  addNamedLabel,
  apps,
  add,
  remove,
  extra,
  children,
}: {
  /** The key of the setting, for `data-setting`. */
  setting: string;
  /** Translation keys: the heading, the line of an empty list, the name field, one running application's add button. */
  title: string;
  none: string;
  addLabel: string;
  addNamedLabel: string;
  apps: readonly string[];
  add: (name: string) => Promise<void>;
  remove: (name: string) => Promise<void>;
  /** What stands between an application's name and its remove button. */
  extra?: (name: string) => ReactNode;
  /** Under the list: why the last change did not take. */
  children?: ReactNode;
}) {
  const t = useT();
  const [typed, setTyped] = useState("");
  const [running, setRunning] = useState<Answer<string[]> | null>(null);
  const has = (name: string) => apps.some((a) => a.toLowerCase() === name.toLowerCase());
  const added = async (name: string) => {
    const trimmed = name.trim();
    if (trimmed === "" || has(trimmed)) return;
    await add(trimmed);
    setTyped("");
  };
  return (
    <div className="tvl-settings-group" data-setting={setting}>
      <h3>{t(title)}</h3>
      {apps.length === 0 && <p className="tvl-empty">{t(none)}</p>}
      <ul className="tvl-list">
        {apps.map((app) => (
          <li key={app} className="tvl-row" data-app={app}>
            <span>{app}</span>
            {extra?.(app)}
            <button type="button" aria-label={t("settings.list.removeNamed", { name: app })} onClick={() => void remove(app)}>
              {t("settings.list.remove")}
            </button>
          </li>
        ))}
      </ul>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void added(typed);
        }}
      >
        <input type="text" aria-label={t(addLabel)} value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="submit">{t("settings.list.add")}</button>
      </form>
      <button type="button" onClick={() => void runningApps().then(setRunning)}>
        {t("settings.capture.running")}
      </button>
      {running?.kind === "ok" && (
        <ul className="tvl-list" aria-label={t("settings.capture.running")}>
          {running.value.filter((name) => !has(name)).map((name) => (
            <li key={name} className="tvl-row">
              <span>{name}</span>
              <button type="button" aria-label={t(addNamedLabel, { name })} onClick={() => void added(name)}>
                {t("settings.list.add")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {running && running.kind !== "ok" && <AnswerState answer={running} />}
      {children}
    </div>
  );
}
