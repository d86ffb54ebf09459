import { useEffect, useState } from "react";
import { emit, invoke, request, type Answer, type ArgsOf } from "../../bridge/bridge";
import type { Snippet } from "../../bridge/commands";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { parseHash } from "../../routes/routes";
import { useGlobal } from "../../settings/GlobalConfig";
import { PanelError, useAttempt } from "../PanelError";
import "../panels.css";

export const CLIPBOARD_INPUT_LIMIT = 10_000;
export const MCP_SEPARATOR = "\n\n--- MCP ---\n";

export interface RunnerParams {
  snippetKey: string;
  input: string;
  files: string[];
  mode: "window" | "search";
}

/** What the route says: the snippet key (from the raw address when the fragment lacks it), the initial input and the mode. */
export function runnerParams(hash: string, href: string): RunnerParams {
  const query = parseHash(hash).query;
  const fromHref = /[?&]snippetKey=([^&#]*)/.exec(href);
  const snippetKey = query.get("snippetKey") ?? (fromHref ? decodeURIComponent(fromHref[1]!) : "");
  let files: string[] = [];
  try {
    const parsed: unknown = JSON.parse(query.get("files") ?? "[]");
    if (Array.isArray(parsed)) files = parsed.filter((f): f is string => typeof f === "string");
  } catch {
    // not a list: no files
  }
  return { snippetKey, input: query.get("input") ?? "", files, mode: query.get("mode") === "search" ? "search" : "window" };
}

/** The clipboard's text offered as input: trimmed, at most 10,000 characters. */
export function clipboardInput(text: unknown): string {
  return typeof text === "string" ? text.trim().slice(0, CLIPBOARD_INPUT_LIMIT) : "";
}

interface McpServer {
  id: string;
  name?: string;
  enabled?: boolean;
}

/** The installed npm package the snippet was made from, if any; lookups that fail count as none. */
export async function packageOfSnippet(snippetKey: string): Promise<string | null> {
  const installed = await request<string[]>("plugin_npm_list");
  if (installed.kind !== "ok" || !Array.isArray(installed.value)) return null;
  for (const name of installed.value) {
    const key = await request<string | null>("plugin_npm_get_snippet_key_by_package", { packageName: name });
    if (key.kind === "ok" && key.value === snippetKey) return name;
  }
  return null;
}

const asText = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value, null, 2));

export default function PluginRunnerPage() {
  const t = useT();
  const { config } = useGlobal();
  const [params] = useState(() => runnerParams(window.location.hash, window.location.href));
  const [snippet, setSnippet] = useState<Answer<Snippet | null> | null>(null);
  const [input, setInput] = useState(params.input);
  const [output, setOutput] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [server, setServer] = useState("");
  const [tool, setTool] = useState("");
  const [npmPackage, setNpmPackage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const { attempt, error, setError, unavailable } = useAttempt();

  useEffect(() => {
    if (params.snippetKey === "") return;
    void request("get_snippet", { key: params.snippetKey }).then(setSnippet);
    void packageOfSnippet(params.snippetKey).then(setNpmPackage);
    if (params.input === "" && params.files.length === 0) {
      void request("plugin:clipboard|read_clipboard_text").then((a) => {
        if (a.kind === "ok") setInput((current) => (current === "" ? clipboardInput(a.value) : current));
      });
    }
  }, [params]);

  const servers = (Array.isArray(config?.mcpServers) ? (config.mcpServers as McpServer[]) : []).filter((s) => s && s.enabled !== false);

  if (params.snippetKey === "") return <p className="tvl-panel tvl-empty">{t("pluginRunner.noKey")}</p>;
  if (snippet?.kind !== "ok") return <AnswerState answer={snippet} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;

  const run = () =>
    attempt(async () => {
      setRunning(true);
      try {
        const args: ArgsOf<"run_snippet_plugin"> = { snippetKey: params.snippetKey };
        if (input !== "") args.input = input;
        setOutput(asText(await invoke("run_snippet_plugin", args)));
      } catch (e) {
        setOutput(null);
        throw e;
      } finally {
        setRunning(false);
      }
    });
  const callTool = () =>
    attempt(async () => {
      const answer = await invoke("invoke_mcp_tool", { serverId: server || servers[0]?.id, toolName: tool });
      setOutput((current) => (current ?? "") + MCP_SEPARATOR + asText(answer));
    });
  const copy = () => attempt(() => invoke("plugin:clipboard-x|write_text", { text: output ?? "" }));
  const close = () =>
    attempt(async () => {
      await invoke(params.mode === "search" ? "clear_search_plugin_content" : "clear_plugin_content");
      if (params.mode === "window") await invoke("plugin:window|hide");
    });

  // The package goes, and with it the snippet made for it: the page has
  // nothing left to run.
  const uninstall = () =>
    attempt(async () => {
      if (!confirming) {
        setConfirming(true);
        return;
      }
      setConfirming(false);
      await invoke("plugin_npm_uninstall", { packageName: npmPackage, isDev: false });
      await emit("plugin-list-changed");
      await emit("sync-completed", { source: "plugin-tab-uninstall" });
      await close();
    });

  return (
    <div className="tvl-panel tvl-plugin-runner">
      <header className="tvl-panel-head">
        <h1>{snippet.value?.description || t("pluginRunner.title")}</h1>
        <button type="button" onClick={() => void close()}>
          {t("pluginRunner.close")}
        </button>
      </header>
      <label>
        {t("pluginRunner.input")}
        <textarea rows={4} value={input} onChange={(e) => setInput(e.target.value)} />
      </label>
      {params.files.length > 0 && <p className="tvl-hint">{params.files.join(", ")}</p>}
      <div className="tvl-panel-actions">
        <button
          type="button"
          className="tvl-primary"
          disabled={running}
          onClick={() => {
            setError(null);
            void run();
          }}
        >
          {running ? t("pluginRunner.running") : t("pluginRunner.run")}
        </button>
        {npmPackage !== null && (
          <button type="button" className={confirming ? "tvl-danger" : undefined} onClick={() => void uninstall()}>
            {confirming ? t("pluginRunner.uninstallConfirm") : t("pluginRunner.uninstall")}
          </button>
        )}
      </div>
      {servers.length > 0 && (
        <fieldset className="tvl-plugin-runner-mcp">
          <legend>{t("pluginRunner.mcp")}</legend>
          <select aria-label={t("pluginRunner.mcpServer")} value={server || servers[0]!.id} onChange={(e) => setServer(e.target.value)}>
            {servers.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name || s.id}
              </option>
            ))}
          </select>
          <input aria-label={t("pluginRunner.mcpTool")} value={tool} onChange={(e) => setTool(e.target.value)} />
          <button type="button" disabled={tool.trim() === ""} onClick={() => void callTool()}>
            {t("pluginRunner.mcpCall")}
          </button>
        </fieldset>
      )}
      <PanelError message={error} />
      {output !== null && (
        <section aria-label={t("pluginRunner.output")}>
          <pre>{output}</pre>
          <button type="button" onClick={() => void copy()}>
            {t("pluginRunner.copy")}
          </button>
        </section>
      )}
    </div>
  );
}
