import { useEffect, useState } from "react";
import { emit, type Answer } from "../../bridge/bridge";
import type { Snippet } from "../../bridge/commands";
import { AnswerState, NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { parseHash } from "../../routes/routes";
import { useGlobal } from "../../settings/GlobalConfig";
import { PanelError, useAttempt } from "../PanelError";
import { callMcpTool, clipboardText, closeRunner, copyText, getSnippet, packageOfSnippet, runPlugin, uninstallPackage } from "./api";
import { NpmSearch } from "../../npm/NpmSearch";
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
    void getSnippet(params.snippetKey).then(setSnippet);
    void packageOfSnippet(params.snippetKey).then(setNpmPackage);
    if (params.input === "" && params.files.length === 0) {
      void clipboardText().then((a) => {
        if (a.kind === "ok") setInput((current) => (current === "" ? clipboardInput(a.value) : current));
      });
    }
  }, [params]);

  const servers = (Array.isArray(config?.mcpServers) ? (config.mcpServers as McpServer[]) : []).filter((s) => s && s.enabled !== false);

  // Without a plug-in to run, the runner is where plug-ins are found.
  if (params.snippetKey === "")
    return (
      <div className="tvl-panel tvl-plugin-runner">
        <p className="tvl-empty">{t("pluginRunner.noKey")}</p>
        <NpmSearch />
      </div>
    );
  if (snippet?.kind !== "ok") return <AnswerState answer={snippet} />;
  if (unavailable !== null) return <NotAvailable command={unavailable} />;

  const run = () =>
    attempt(async () => {
      setRunning(true);
      try {
        setOutput(asText(await runPlugin(params.snippetKey, input)));
      } catch (e) {
        setOutput(null);
        throw e;
      } finally {
        setRunning(false);
      }
    });
  const callTool = () =>
    attempt(async () => {
      const answer = await callMcpTool(server || servers[0]?.id, tool);
      setOutput((current) => (current ?? "") + MCP_SEPARATOR + asText(answer));
    });
  const copy = () => attempt(() => copyText(output ?? ""));
  const close = () => attempt(() => closeRunner(params.mode));

  // The package goes, and with it the snippet made for it: the page has
  // nothing left to run.
  const uninstall = () =>
    attempt(async () => {
      if (!confirming) {
        setConfirming(true);
        return;
      }
      setConfirming(false);
      if (npmPackage === null) return;
      await uninstallPackage(npmPackage);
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
      <NpmSearch />
    </div>
  );
}
