// Settings for developers: the local HTTP API and the plug-in back ends,
// both kept in the settings record.
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { AnswerState } from "../../../components/States";
import { ActionButton, ConfigForm, ListSwitches, useAnswer, type ConfigField } from "../form";

export const LOCAL_API_FIELDS: readonly ConfigField[] = [
  { key: "localApiEnabled", label: "settings.localApi.enabled", kind: "switch", command: "set_config" },
  { key: "localApiPort", label: "settings.localApi.port", kind: "number", command: "set_config", min: 1024, max: 65535 },
];

export const MCP_FIELDS: readonly ConfigField[] = [
  { key: "mcpServerEnabled", label: "settings.mcp.enabled", kind: "switch", command: "set_config" },
  { key: "mcpServerPort", label: "settings.mcp.port", kind: "number", command: "set_config", min: 1024, max: 65535 },
  { key: "aiUseMcpTools", label: "settings.mcp.aiTools", kind: "switch", command: "set_config" },
];

export const PLUGIN_BACKEND_FIELDS: readonly ConfigField[] = [
  { key: "pluginBackendIdleTimeoutSec", label: "settings.pluginBackend.idle", kind: "number", command: "set_config", min: 0, max: 86400 },
  { key: "pluginBackendMaxInstances", label: "settings.pluginBackend.max", kind: "number", command: "set_config", min: 1, max: 64 },
  { key: "pluginBackendHttpEnabled", label: "settings.pluginBackend.http", kind: "switch", command: "set_config" },
  { key: "pluginBackendPathPrefix", label: "settings.pluginBackend.prefix", kind: "text", command: "set_config" },
];

/**
 * The MCP client entry for this machine's server. No token: the server
 * only answers processes of the same user.
 */
export function mcpJson(port: unknown): string {
  const p = typeof port === "number" ? port : 0;
  return JSON.stringify({ mcpServers: { tavrel: { url: `http://127.0.0.1:${p}/mcp` } } }, null, 2);
}

export function LocalApiSettings() {
  const t = useT();
  return (
    <ConfigForm fields={LOCAL_API_FIELDS}>
      <p className="tvl-hint">{t("settings.localApi.sameUser")}</p>
    </ConfigForm>
  );
}

export function McpSettings() {
  const t = useT();
  const { config } = useGlobal();
  return (
    <ConfigForm fields={MCP_FIELDS}>
      <p className="tvl-hint">{t("settings.localApi.sameUser")}</p>
      <h3>mcp.json</h3>
      <pre className="tvl-code" data-testid="mcp-json">
        {mcpJson(config?.mcpServerPort)}
      </pre>
    </ConfigForm>
  );
}

interface RunningBackend {
  pluginId?: string;
  name?: string;
  pid?: number;
}

function RunningBackends() {
  const t = useT();
  const [running, reload] = useAnswer<RunningBackend[]>("plugin_list_running_backends");
  if (running?.kind !== "ok") return <AnswerState answer={running} onRetry={reload} />;
  if (running.value.length === 0) return <p className="tvl-empty">{t("settings.pluginBackend.none")}</p>;
  return (
    <ul>
      {running.value.map((b, i) => (
        <li key={b.pluginId ?? i}>
          {b.name ?? b.pluginId}
          {b.pluginId && <ActionButton label="settings.pluginBackend.stop" command="plugin_stop_backend" args={{ pluginId: b.pluginId }} />}
        </li>
      ))}
    </ul>
  );
}

/** The custom runtimes of the record, each switched on or off where it stands. */
export function CustomRuntimesSettings() {
  const t = useT();
  const [presets, reload] = useAnswer<{ name?: string; id?: string }[]>("plugin:code|get_preset_runtimes");
  return (
    <>
      <ListSwitches listKey="customRuntimes" flag="enabled" flagDefault={true} empty="settings.runtimes.none" />
      <h3>{t("settings.runtimes.presets")}</h3>
      {presets?.kind === "ok" ? (
        <ul>
          {presets.value.map((p, i) => (
            <li key={p.id ?? i}>{p.name ?? p.id}</li>
          ))}
        </ul>
      ) : (
        <AnswerState answer={presets} onRetry={reload} />
      )}
    </>
  );
}

export function PluginBackendSettings() {
  const t = useT();
  return (
    <ConfigForm fields={PLUGIN_BACKEND_FIELDS}>
      <h3>{t("settings.pluginBackend.running")}</h3>
      <RunningBackends />
    </ConfigForm>
  );
}
