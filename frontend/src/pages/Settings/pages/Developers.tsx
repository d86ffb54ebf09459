// Settings for developers: the local HTTP API and the plug-in back ends,
// both kept in the settings record.
import { useEffect, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { npmRegistry, runPluginBackend, setNpmRegistry } from "../api";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { AnswerState } from "../../../components/States";
import { ActionButton, ConfigForm, ListSwitches, useAnswer, type ConfigField } from "../../../settings/form";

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
  { key: "pluginBackendPathPrefix", label: "settings.pluginBackend.prefix", kind: "list", command: "set_config" },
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
  const port = config?.mcpServerPort;
  return (
    <ConfigForm fields={MCP_FIELDS}>
      <p className="tvl-hint">{t("settings.localApi.sameUser")}</p>
      <h3>mcp.json</h3>
      {typeof port === "number" && port > 0 ? (
        <pre className="tvl-code" data-testid="mcp-json">
          {mcpJson(port)}
        </pre>
      ) : (
        // Port 0 is no address a client could reach.
        <p className="tvl-empty" data-testid="mcp-json">
          {t("settings.mcp.noPort")}
        </p>
      )}
    </ConfigForm>
  );
}

/** What a command answered, as text: a text itself, anything else as JSON. */
export function answerText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value, null, 2);
}

/** The snippet keys of the plug-ins whose long-lived back end is running. */
function RunningBackends() {
  const t = useT();
  const [running, reload] = useAnswer("plugin_list_running_backends");
  if (running?.kind !== "ok") return <AnswerState answer={running} onRetry={reload} />;
  const keys = running.value.filter((key) => typeof key === "string");
  if (keys.length === 0) return <p className="tvl-empty">{t("settings.pluginBackend.none")}</p>;
  return (
    <ul>
      {keys.map((snippetKey) => (
        <li key={snippetKey} data-backend={snippetKey}>
          <code>{snippetKey}</code>
          <ActionButton label="settings.pluginBackend.stop" command="plugin_stop_backend" args={{ snippetKey }} onDone={reload} />
        </li>
      ))}
    </ul>
  );
}

/**
 * Calls one plug-in's back end by hand, the way its page would: the
 * method left empty is the back end's "run", the payload is JSON.
 */
function BackendCall() {
  const t = useT();
  const [snippetKey, setSnippetKey] = useState("");
  const [method, setMethod] = useState("");
  const [payload, setPayload] = useState("");
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const [busy, setBusy] = useState(false);
  const call = async () => {
    let parsed: unknown;
    if (payload.trim() !== "") {
      try {
        parsed = JSON.parse(payload);
      } catch {
        setAnswer({ kind: "error", message: t("settings.pluginBackend.call.badPayload") });
        return;
      }
    }
    setBusy(true);
    const args: { snippetKey: string; method?: string; payload?: unknown } = { snippetKey: snippetKey.trim() };
    if (method.trim() !== "") args.method = method.trim();
    if (parsed !== undefined) args.payload = parsed;
    setAnswer(await runPluginBackend(args));
    setBusy(false);
  };
  const field = (id: string, label: string, value: string, set: (v: string) => void) => (
    <div className="tvl-setting">
      <label htmlFor={id}>{t(label)}</label>
      <input id={id} type="text" value={value} onChange={(e) => set(e.target.value)} />
    </div>
  );
  return (
    <form
      className="tvl-settings-group"
      data-part="backend-call"
      onSubmit={(e) => {
        e.preventDefault();
        void call();
      }}
    >
      <h3>{t("settings.pluginBackend.call")}</h3>
      {field("backend-snippet", "settings.pluginBackend.call.snippet", snippetKey, setSnippetKey)}
      {field("backend-method", "settings.pluginBackend.call.method", method, setMethod)}
      {field("backend-payload", "settings.pluginBackend.call.payload", payload, setPayload)}
      <button type="submit" disabled={busy || snippetKey.trim() === ""}>
        {t("settings.pluginBackend.call.run")}
      </button>
      {answer?.kind === "ok" && <output className="tvl-setting-answer">{answerText(answer.value)}</output>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </form>
  );
}

interface Runtime {
  id?: string;
  name?: string;
  executable?: string;
}

/** Whether each custom runtime's program is found, and what its sample program prints. */
function RuntimeChecks() {
  const t = useT();
  const { config } = useGlobal();
  const runtimes = Array.isArray(config?.customRuntimes) ? (config.customRuntimes as Runtime[]) : [];
  if (runtimes.length === 0) return null;
  return (
    <div className="tvl-settings-group" data-part="runtime-checks">
      <h3>{t("settings.runtimes.check")}</h3>
      {runtimes.map((runtime, index) => (
        <div key={runtime.id ?? index} data-runtime={runtime.id ?? index} role="group" aria-label={t("settings.runtimes.checkOf", { name: runtime.name ?? runtime.id ?? String(index + 1) })}>
          <h4>{runtime.name ?? runtime.id}</h4>
          {typeof runtime.executable === "string" && runtime.executable !== "" && (
            <ActionButton label="settings.runtimes.find" command="plugin:code|check_executable" args={{ path: runtime.executable }} shows={answerText} />
          )}
          <ActionButton label="settings.runtimes.test" command="plugin:code|test_custom_runtime" args={{ runtime }} shows={answerText} />
        </div>
      ))}
    </div>
  );
}

/**
 * A ready-made runtime, with whether its program is on this computer: one
 * that is not cannot run a snippet here, and says so rather than being
 * offered like the others.
 */
function PresetRuntime({ preset }: { preset: Runtime }) {
  const t = useT();
  const name = preset.name ?? preset.id ?? "";
  const program = typeof preset.executable === "string" ? preset.executable : "";
  const [found] = useAnswer<string>("plugin:code|check_executable", { path: program });
  const state =
    program === "" || found === null
      ? null
      : found.kind === "ok"
        ? "installed"
        : found.kind === "error"
          ? "missing"
          : null;
  return (
    <li data-preset={preset.id} data-installed={state === null ? undefined : state === "installed"}>
      {name}
      {state === "missing" && <span className="tvl-muted"> — {t("settings.runtimes.notInstalled", { program })}</span>}
    </li>
  );
}

/** The languages the code runner starts itself, with the program each one needs. */
const LANGUAGES: readonly Runtime[] = [
  { id: "shell", name: "Shell", executable: "sh" },
  { id: "python", name: "Python", executable: "python3" },
  { id: "js", name: "JavaScript (Node.js)", executable: "node" },
  { id: "powershell", name: "PowerShell", executable: "pwsh" },
];

/** The custom runtimes of the record, each switched on or off where it stands. */
export function CustomRuntimesSettings() {
  const t = useT();
  const [presets, reload] = useAnswer<Runtime[]>("plugin:code|get_preset_runtimes");
  return (
    <>
      <ListSwitches listKey="customRuntimes" flag="enabled" flagDefault={true} empty="settings.runtimes.none" />
      <RuntimeChecks />
      <h3>{t("settings.runtimes.languages")}</h3>
      <ul data-part="languages">
        {LANGUAGES.map((l) => (
          <PresetRuntime key={l.id} preset={l} />
        ))}
      </ul>
      <h3>{t("settings.runtimes.presets")}</h3>
      {presets?.kind === "ok" ? (
        <ul>
          {presets.value.map((p, i) => (
            <PresetRuntime key={p.id ?? i} preset={p} />
          ))}
        </ul>
      ) : (
        <AnswerState answer={presets} onRetry={reload} />
      )}
    </>
  );
}

/** The npm registry plug-ins are installed from, kept beside the installed plug-ins. */
function NpmRegistrySetting() {
  const t = useT();
  const [registry, setRegistry] = useState<string | null>(null);
  const [saved, setSaved] = useState<Answer<unknown> | null>(null);
  useEffect(() => {
    void npmRegistry().then((a) => setRegistry(a.kind === "ok" && typeof a.value === "string" ? a.value : ""));
  }, []);
  if (registry === null) return null;
  return (
    <form
      className="tvl-settings-group"
      data-part="npm-registry"
      onSubmit={(e) => {
        e.preventDefault();
        void setNpmRegistry(registry.trim()).then(setSaved);
      }}
    >
      <div className="tvl-setting">
        <label htmlFor="npm-registry">{t("settings.npm.registry")}</label>
        <input id="npm-registry" type="url" value={registry} onChange={(e) => setRegistry(e.target.value)} />
      </div>
      <p className="tvl-hint">{t("settings.npm.registryHint")}</p>
      <button type="submit">{t("settings.npm.registrySave")}</button>
      {saved?.kind === "ok" && <p role="status">{t("settings.npm.registrySaved")}</p>}
      {saved && saved.kind !== "ok" && <AnswerState answer={saved} />}
    </form>
  );
}

export function PluginBackendSettings() {
  const t = useT();
  return (
    <ConfigForm fields={PLUGIN_BACKEND_FIELDS}>
      <h3>{t("settings.pluginBackend.running")}</h3>
      <RunningBackends />
      <BackendCall />
      <NpmRegistrySetting />
    </ConfigForm>
  );
}
