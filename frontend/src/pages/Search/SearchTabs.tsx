// The search panel's AI and plug-in tabs: each calls its commands and
// shows the not-available state while they have no body.
import { useEffect, useState } from "react";
import { type Answer } from "../../bridge/bridge";
import { AiChat, type AiPrompt } from "../../ai/AiChat";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { PanelError, useAttempt } from "../PanelError";
import { NpmSearch } from "../../npm/NpmSearch";
import { installedPlugins, launchApp, listApps, openInstalledPlugin, openPluginInPane, type AppEntry } from "./api";

/** The AI tab: the chat, asked what the back end hands the window too. */
export function AiTab({ prompt }: { prompt: AiPrompt | null }) {
  return <AiChat prompt={prompt} source="search" />;
}

/**
 * The plug-in tab: installed plug-ins to open in the panel, the npm
 * registry's plug-ins to find and install (opened in the panel too), and
 * applications to launch.
 */
export function PluginTab() {
  const t = useT();
  const [installed, setInstalled] = useState<Answer<string[]> | null>(null);
  const [apps, setApps] = useState<Answer<AppEntry[]> | null>(null);
  const { attempt, error, unavailable } = useAttempt();

  const reloadInstalled = () => void installedPlugins().then(setInstalled);
  useEffect(() => {
    reloadInstalled();
    void listApps().then(setApps);
  }, []);

  const open = (name: string) =>
    attempt(async () => {
      if (!(await openInstalledPlugin(name))) throw new Error(name);
    });

  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  return (
    <div className="tvl-search-plugins">
      <section aria-label={t("search.plugin.installed")}>
        <h2>{t("search.plugin.installed")}</h2>
        {installed?.kind === "ok" ? (
          <ul>
            {installed.value.map((name) => (
              <li key={name}>
                <button type="button" onClick={() => void open(name)}>
                  {name}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <AnswerState answer={installed} />
        )}
      </section>
      <NpmSearch onChanged={reloadInstalled} openPlugin={openPluginInPane} />
      <section aria-label={t("search.plugin.apps")}>
        <h2>{t("search.plugin.apps")}</h2>
        {apps?.kind === "ok" ? (
          <ul>
            {(Array.isArray(apps.value) ? apps.value : []).map((app) => (
              <li key={app.path ?? app.name}>
                <button type="button" onClick={() => void attempt(() => launchApp(app.path ?? ""))}>
                  {app.name ?? app.path}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <AnswerState answer={apps} />
        )}
      </section>
      <PanelError message={error} />
    </div>
  );
}
