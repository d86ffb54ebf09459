// Picking the applications a snippet or group expands in (or not in): the
// installed applications when the application list is bound, else the
// applications that have a window open now. The names are what the
// expansion engine compares with the active window's application.
import { useState } from "react";
import { request, type Answer } from "../../../bridge/bridge";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";

interface AppEntry {
  name?: unknown;
}

/** The application names, sorted and each once, from either list's answer. */
export function appNames(list: readonly unknown[]): string[] {
  const names = list
    .map((entry) => (typeof entry === "string" ? entry : typeof (entry as AppEntry)?.name === "string" ? ((entry as AppEntry).name as string) : ""))
    .map((name) => name.trim())
    .filter((name) => name !== "");
  return [...new Set(names)].sort((a, b) => a.localeCompare(b));
}

/** The installed applications, else those with a window; not-available only when neither is bound. */
export async function loadAppNames(): Promise<Answer<string[]>> {
  const installed = await request<unknown[]>("plugin:applications|get_app_list");
  if (installed.kind === "ok" && Array.isArray(installed.value) && installed.value.length > 0) {
    return { kind: "ok", value: appNames(installed.value) };
  }
  const running = await request<unknown[]>("list_running_window_apps");
  if (running.kind === "ok") return { kind: "ok", value: appNames(Array.isArray(running.value) ? running.value : []) };
  // An empty installed list (still being gathered) is still an answer.
  return installed.kind === "ok" ? { kind: "ok", value: [] } : installed.kind === "error" ? installed : running;
}

interface Props {
  chosen: readonly string[];
  disabled?: boolean;
  onSave: (names: string[]) => Promise<boolean>;
}

export function AppPicker({ chosen, disabled, onSave }: Props) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [apps, setApps] = useState<Answer<string[]> | null>(null);
  const [filter, setFilter] = useState("");
  const show = async () => {
    setOpen(!open);
    if (!open) {
      setApps(null);
      setApps(await loadAppNames());
    }
  };
  const toggle = (name: string) => {
    const next = chosen.includes(name) ? chosen.filter((n) => n !== name) : [...chosen, name];
    void onSave(next);
  };
  const shown = apps?.kind === "ok" ? [...new Set([...chosen, ...apps.value])].filter((n) => n.toLowerCase().includes(filter.trim().toLowerCase())) : [];
  return (
    <div className="tvl-app-picker">
      <button type="button" aria-expanded={open} disabled={disabled} onClick={() => void show()}>
        {t("editors.apps.choose")}
      </button>
      {open &&
        (apps?.kind !== "ok" ? (
          <AnswerState answer={apps} onRetry={() => void show()} />
        ) : (
          <fieldset>
            <legend>{t("editors.apps.title")}</legend>
            <input type="search" aria-label={t("editors.apps.filter")} value={filter} onChange={(e) => setFilter(e.target.value)} />
            {shown.length === 0 ? (
              <p className="tvl-empty">{t("editors.apps.none")}</p>
            ) : (
              <ul className="tvl-list">
                {shown.map((name) => (
                  <li key={name}>
                    <label className="tvl-check">
                      <input type="checkbox" checked={chosen.includes(name)} disabled={disabled} onChange={() => toggle(name)} />
                      <span>{name}</span>
                    </label>
                  </li>
                ))}
              </ul>
            )}
          </fieldset>
        ))}
    </div>
  );
}
