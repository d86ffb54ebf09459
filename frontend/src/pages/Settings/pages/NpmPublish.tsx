// Publishing plug-ins to the npm registry: the installed packages and the
// publish token (entered blind; the page only says whether one is kept).
import { request } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { AnswerState } from "../../../components/States";
import { ActionButton, SettingRow, useAnswer } from "../form";

export function NpmPublishSettings() {
  const t = useT();
  const [token, reloadToken] = useAnswer<string | null>("plugin_npm_get_publish_token");
  const [packages, reloadPackages] = useAnswer<string[]>("plugin_npm_list");
  return (
    <div className="tvl-settings-form">
      {token?.kind === "ok" ? (
        <SettingRow
          field={{ key: "npmPublishToken", label: "settings.npm.token", kind: "secret" }}
          value={token.value ?? ""}
          save={async (value) => {
            const answer = await request("plugin_npm_set_publish_token", { token: value });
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
