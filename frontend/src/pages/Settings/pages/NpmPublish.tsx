// Plug-ins and the npm registry: finding and installing packages, the
// installed ones, publishing a plug-in and the publish token (entered
// blind; the page only says whether one is kept).
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { publishPlugin, setPublishToken } from "../api";
import { useT } from "../../../i18n/i18n";
import { AnswerState } from "../../../components/States";
import { ActionButton, SettingRow, useAnswer } from "../../../settings/form";
import { NpmSearch } from "../../../npm/NpmSearch";

const BUMPS = ["patch", "minor", "major"] as const;

/**
 * Publishing one plug-in snippet: its version raised by the chosen step.
 * The package name is needed only for a plug-in not installed from npm.
 */
function Publish() {
  const t = useT();
  const [snippets, reload] = useAnswer("get_snippets");
  const [chosen, setChosen] = useState("");
  const [bumpType, setBumpType] = useState<string>("patch");
  const [packageName, setPackageName] = useState("");
  const [published, setPublished] = useState<Answer<string> | null>(null);
  const [busy, setBusy] = useState(false);
  if (snippets?.kind !== "ok") return <AnswerState answer={snippets} onRetry={reload} />;
  const plugins = snippets.value.filter((s) => s.pluginMode === true);
  if (plugins.length === 0) return <p className="tvl-empty">{t("settings.npm.noPlugins")}</p>;
  const snippetKey = chosen !== "" ? chosen : plugins[0]!.key;
  const publish = async () => {
    setBusy(true);
    const args: { snippetKey: string; bumpType: string; packageNameOverride?: string } = { snippetKey, bumpType };
    if (packageName.trim() !== "") args.packageNameOverride = packageName.trim();
    setPublished(await publishPlugin(args));
    setBusy(false);
  };
  return (
    <form
      className="tvl-settings-group"
      data-part="npm-publish"
      onSubmit={(e) => {
        e.preventDefault();
        void publish();
      }}
    >
      <h3>{t("settings.npm.publish")}</h3>
      <div className="tvl-setting">
        <label htmlFor="npm-snippet">{t("settings.npm.plugin")}</label>
        <select id="npm-snippet" value={snippetKey} onChange={(e) => setChosen(e.target.value)}>
          {plugins.map((s) => (
            <option key={s.key} value={s.key}>
              {s.description || s.key}
            </option>
          ))}
        </select>
      </div>
      <div className="tvl-setting">
        <label htmlFor="npm-bump">{t("settings.npm.bump")}</label>
        <select id="npm-bump" value={bumpType} onChange={(e) => setBumpType(e.target.value)}>
          {BUMPS.map((b) => (
            <option key={b} value={b}>
              {t(`settings.npm.bump.${b}`)}
            </option>
          ))}
        </select>
      </div>
      <div className="tvl-setting">
        <label htmlFor="npm-package">{t("settings.npm.packageName")}</label>
        <input id="npm-package" type="text" value={packageName} onChange={(e) => setPackageName(e.target.value)} />
      </div>
      <button type="submit" disabled={busy}>
        {t("settings.npm.publishButton")}
      </button>
      {published?.kind === "ok" && <p role="status">{t("settings.npm.published", { version: String(published.value) })}</p>}
      {published && published.kind !== "ok" && <AnswerState answer={published} />}
    </form>
  );
}

export function NpmPublishSettings() {
  const t = useT();
  const [token, reloadToken] = useAnswer("plugin_npm_get_publish_token");
  const [packages, reloadPackages] = useAnswer("plugin_npm_list");
  return (
    <div className="tvl-settings-form">
      {token?.kind === "ok" ? (
        <SettingRow
          field={{ key: "npmPublishToken", label: "settings.npm.token", kind: "secret" }}
          value={token.value ?? ""}
          save={async (value) => {
            const answer = await setPublishToken(typeof value === "string" ? value : "");
            if (answer.kind === "ok") reloadToken();
            return answer;
          }}
        />
      ) : (
        <AnswerState answer={token} onRetry={reloadToken} />
      )}
      {token?.kind === "ok" && token.value && (
        <ActionButton label="settings.npm.clearToken" confirm="settings.npm.clearTokenConfirm" command="plugin_npm_clear_publish_token" done="settings.npm.tokenCleared" />
      )}
      <Publish />
      <NpmSearch onChanged={reloadPackages} />
      <h3>{t("settings.npm.installed")}</h3>
      {packages?.kind === "ok" ? (
        packages.value.length === 0 ? (
          <p className="tvl-empty">{t("settings.npm.none")}</p>
        ) : (
          <ul>
            {packages.value.map((name) => (
              <li key={name}>{name}</li>
            ))}
          </ul>
        )
      ) : (
        <AnswerState answer={packages} onRetry={reloadPackages} />
      )}
    </div>
  );
}
