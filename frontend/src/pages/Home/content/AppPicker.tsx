// Picking the applications a snippet or group expands in (or not in): the
// installed applications when the application list is bound, else the
// applications that have a window open now. The names are what the
// expansion engine compares with the active window's application.
import { useEffect, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { appIcon, installedApps, runningApps } from "../api";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";

interface AppEntry {
  name?: unknown;
  path?: unknown;
}

/** One application to choose: its name, and where it is installed when the list says. */
export interface AppChoice {
  name: string;
  path?: string;
}

/** The applications, sorted and each name once (the first path kept), from either list's answer. */
export function appChoices(list: readonly unknown[]): AppChoice[] {
  const byName = new Map<string, AppChoice>();
  for (const entry of list) {
    const raw = typeof entry === "string" ? entry : typeof (entry as AppEntry)?.name === "string" ? ((entry as AppEntry).name as string) : "";
    const name = raw.trim();
    if (name === "" || byName.has(name)) continue;
    const path = (entry as AppEntry)?.path;
    byName.set(name, typeof path === "string" && path !== "" ? { name, path } : { name });
  }
  return [...byName.values()].sort((a, b) => a.name.localeCompare(b.name));
}

/** The application names, sorted and each once, from either list's answer. */
export function appNames(list: readonly unknown[]): string[] {
  return appChoices(list).map((choice) => choice.name);
}

/** The installed applications, else those with a window; not-available only when neither is bound. */
export async function loadAppChoices(): Promise<Answer<AppChoice[]>> {
  const installed = await installedApps();
  if (installed.kind === "ok" && Array.isArray(installed.value) && installed.value.length > 0) {
    return { kind: "ok", value: appChoices(installed.value) };
  }
  const running = await runningApps();
  if (running.kind === "ok") return { kind: "ok", value: appChoices(Array.isArray(running.value) ? running.value : []) };
  // An empty installed list (still being gathered) is still an answer.
  return installed.kind === "ok" ? { kind: "ok", value: [] } : installed.kind === "error" ? installed : running;
}

// Icons are asked for once per application path while the window lives; an
// application without one (or a build without the command) shows none.
const icons = new Map<string, Promise<string | null>>();

function iconOf(path: string): Promise<string | null> {
  let icon = icons.get(path);
  if (!icon) {
    icon = appIcon(path).then((answer) =>
      answer.kind === "ok" && typeof answer.value?.image_data === "string" && answer.value.image_data.startsWith("data:image/") ? answer.value.image_data : null,
    );
    icons.set(path, icon);
  }
  return icon;
}

/** Forgets the icons asked for (a test's fresh start). */
export function forgetAppIcons(): void {
  icons.clear();
}

function AppIcon({ path }: { path?: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    if (path !== undefined) void iconOf(path).then((icon) => live && setSrc(icon));
    return () => {
      live = false;
    };
  }, [path]);
  return src ? <img className="tvl-app-icon" src={src} alt="" width={16} height={16} /> : <span className="tvl-app-icon" aria-hidden="true" />;
}

interface Props {
  chosen: readonly string[];
  disabled?: boolean;
  onSave: (names: string[]) => Promise<boolean>;
}

export function AppPicker({ chosen, disabled, onSave }: Props) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [apps, setApps] = useState<Answer<AppChoice[]> | null>(null);
  const [filter, setFilter] = useState("");
  const show = async () => {
    setOpen(!open);
    if (!open) {
      setApps(null);
      setApps(await loadAppChoices());
    }
  };
  const toggle = (name: string) => {
    const next = chosen.includes(name) ? chosen.filter((n) => n !== name) : [...chosen, name];
    void onSave(next);
  };
  const listed = apps?.kind === "ok" ? apps.value : [];
  // Names chosen earlier stay on the list even when no list names them now.
  const all = [...chosen.filter((n) => !listed.some((a) => a.name === n)).map((name) => ({ name }) as AppChoice), ...listed];
  const shown = all.filter((a) => a.name.toLowerCase().includes(filter.trim().toLowerCase()));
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
                {shown.map(({ name, path }) => (
                  <li key={name}>
                    <label className="tvl-check">
                      <input type="checkbox" checked={chosen.includes(name)} disabled={disabled} onChange={() => toggle(name)} />
                      <AppIcon path={path} />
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
