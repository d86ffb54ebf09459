// What a code file offers besides editing: running the saved file, trying
// the code as it stands in the editor, and saving it as a picture. Each
// shows its result below; a command this build does not bind shows its
// not-available state.
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { NotAvailable } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { editorConfig } from "../../../settings/editorConfig";
import { clipboardText, runCode, runFile, saveCodeImage } from "../api";
import type { SnippetFile } from "../library";
import { drawCodeImage } from "./codeImage";
import { isRunnable, type RuntimeLike } from "./kinds";

type Result = { what: "run" | "try"; answer: Answer<string> } | { what: "image"; answer: Answer<{ path: string }> } | { what: "busy" };

interface Props {
  file: SnippetFile;
  draft: string;
  readonly: boolean;
  /** Saves what was typed; false when the save failed. */
  flush: () => Promise<boolean>;
  /** The text selected in the editor now. */
  selection: () => string;
}

const text = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

/**
 * What a run offers the code besides its own text: the clipboard's text and
 * the editor's selection, each left out when there is none (a clipboard
 * that cannot be read does not stop the run).
 */
export async function runContext(selection: string): Promise<{ clipboard?: string; selection?: string }> {
  const context: { clipboard?: string; selection?: string } = {};
  const clipboard = await clipboardText();
  if (clipboard.kind === "ok" && typeof clipboard.value === "string" && clipboard.value !== "") context.clipboard = clipboard.value;
  if (selection !== "") context.selection = selection;
  return context;
}

export function CodeActions({ file, draft, readonly, flush, selection }: Props) {
  const t = useT();
  const { config } = useGlobal();
  const [result, setResult] = useState<Result | null>(null);
  const runtimes = (Array.isArray(config?.customRuntimes) ? config.customRuntimes : []) as RuntimeLike[];
  const runnable = isRunnable(file.env, runtimes);

  const run = async () => {
    // Taken before anything else: the selection is the one the user made.
    const selected = selection();
    setResult({ what: "busy" });
    // The stored file is what runs: what was just typed is saved first.
    if (!(await flush())) {
      setResult(null);
      return;
    }
    const answer = await runFile({ fileKey: file.key, ...(await runContext(selected)) });
    setResult({ what: "run", answer: answer.kind === "ok" ? { kind: "ok", value: text(answer.value) } : answer });
  };
  const tryOut = async () => {
    setResult({ what: "busy" });
    const answer = await runCode({ env: file.env, content: draft, customRuntimes: runtimes });
    setResult({ what: "try", answer: answer.kind === "ok" ? { kind: "ok", value: text(answer.value) } : answer });
  };
  const picture = async () => {
    const look = editorConfig();
    const image = drawCodeImage(draft, look.fontSize, look.tabSize);
    if (image === null) {
      setResult({ what: "image", answer: { kind: "error", message: t("editors.code.noCanvas") } });
      return;
    }
    setResult({ what: "busy" });
    setResult({ what: "image", answer: await saveCodeImage({ ...image }) });
  };

  return (
    <div className="tvl-code-actions">
      <div className="tvl-toolbar" role="toolbar" aria-label={t("editors.code.actions")}>
        <button type="button" disabled={!runnable || readonly || result?.what === "busy"} onClick={() => void run()}>
          {t("editors.code.run")}
        </button>
        <button type="button" disabled={!runnable || result?.what === "busy"} onClick={() => void tryOut()}>
          {t("editors.code.try")}
        </button>
        <button type="button" disabled={draft === "" || result?.what === "busy"} onClick={() => void picture()}>
          {t("editors.code.image")}
        </button>
        {!runnable && <span className="tvl-hint">{t("editors.code.notRunnable", { env: file.env })}</span>}
      </div>
      {result && <ResultView result={result} onClose={() => setResult(null)} />}
    </div>
  );
}

function ResultView({ result, onClose }: { result: Result; onClose: () => void }) {
  const t = useT();
  if (result.what === "busy") return <p role="status">{t("editors.code.running")}</p>;
  const { answer } = result;
  let body;
  if (answer.kind === "not-available") body = <NotAvailable command={answer.command} />;
  else if (answer.kind === "error") body = <pre className="tvl-run-output tvl-danger" role="alert">{answer.message}</pre>;
  else if (result.what === "image") body = <p>{t("editors.code.imageSaved", { path: (answer.value as { path: string }).path })}</p>;
  else body = <pre className="tvl-run-output">{(answer.value as string) || t("editors.code.noOutput")}</pre>;
  return (
    <section className="tvl-run-result" aria-label={t(`editors.code.result.${result.what}`)}>
      {body}
      <button type="button" onClick={onClose}>
        {t("editors.code.close")}
      </button>
    </section>
  );
}
