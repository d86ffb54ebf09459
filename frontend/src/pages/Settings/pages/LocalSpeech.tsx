// The local speech engine: dictation without a cloud service. Its switches
// are in the settings record; the engine itself is downloaded, started,
// tried and stopped through its own commands.
import { useEffect, useState } from "react";
import { listen, type Answer } from "../../../bridge/bridge";
import { runCommand } from "../api";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { ConfigForm, useAnswer, type ConfigField } from "../../../settings/form";
import { textOf as text } from "../records";

export const KEEP_ALIVE_LIMIT = 3600;

export const LOCAL_SPEECH_FIELDS: readonly ConfigField[] = [
  { key: "voiceLocalAsrEnabled", label: "settings.localAsr.enabled", kind: "switch", command: "set_config" },
  {
    key: "voiceLocalAsrMirror",
    label: "settings.localAsr.mirror",
    kind: "select",
    command: "set_config",
    options: [
      { value: "huggingface", label: "Hugging Face" },
      { value: "hf-mirror", label: "HF-Mirror" },
    ],
  },
  { key: "voiceLocalAsrKeepAliveSecs", label: "settings.localAsr.keepAlive", kind: "number", command: "set_config", min: 0, max: KEEP_ALIVE_LIMIT },
];

export interface LocalAsrProgress {
  phase: string;
  bytes: number;
  total: number | null;
  file: string;
}

export interface LocalAsrStatus {
  supported?: boolean;
  installed?: boolean;
  enabled?: boolean;
  running?: boolean;
  downloading?: boolean;
  loading?: boolean;
  progress?: LocalAsrProgress | null;
  model?: string;
  root?: string;
  mirror?: string;
  error?: string | null;
  serverReady?: boolean;
}

const MIB = 1024 * 1024;

/** A download's progress in words: the file, and a percentage when the size is known. */
export function progressText(p: LocalAsrProgress | null | undefined): string {
  if (!p) return "";
  const done = p.bytes / MIB;
  const where = [p.phase, p.file].filter((s) => s !== "").join(" ");
  if (typeof p.total === "number" && p.total > 0) {
    return `${where}: ${Math.min(100, Math.floor((p.bytes / p.total) * 100))} % (${done.toFixed(1)} / ${(p.total / MIB).toFixed(1)} MiB)`;
  }
  return `${where}: ${done.toFixed(1)} MiB`;
}

/** What the engine is doing, as a translation key. */
export function engineState(status: LocalAsrStatus): string {
  if (status.supported === false) return "settings.localAsr.unsupported";
  if (status.downloading) return "settings.localAsr.downloading";
  if (!status.installed) return "settings.localAsr.notInstalled";
  if (status.loading) return "settings.localAsr.loading";
  if (status.running) return status.serverReady ? "settings.localAsr.running" : "settings.localAsr.starting";
  return "settings.localAsr.stopped";
}

/** One engine action; its answer is shown beside it, and the status read again. */
function EngineAction({
  label,
  call,
  before,
  after,
}: {
  label: string;
  call: () => Promise<Answer<unknown>>;
  before?: () => void;
  after: () => void;
}) {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    before?.();
    const ran = await call();
    setBusy(false);
    setAnswer(ran);
    after();
  };
  return (
    <div className="tvl-setting-action">
      <button type="button" disabled={busy} onClick={() => void run()}>
        {t(label)}
      </button>
      {answer?.kind === "ok" && <p role="status">{t("settings.localAsr.done")}</p>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </div>
  );
}

function Engine() {
  const t = useT();
  const [status, reload] = useAnswer("voice_local_asr_status");
  const [progress, setProgress] = useState<LocalAsrProgress | null>(null);
  // A download started here runs for minutes: it can be stopped before its answer comes.
  const [started, setStarted] = useState(false);
  useEffect(() => listen<LocalAsrProgress>("voice-local-asr:progress", setProgress), []);
  if (status?.kind !== "ok") return <AnswerState answer={status} onRetry={reload} />;
  const s = { ...status.value, downloading: status.value?.downloading === true || started };
  const shownProgress = progress ?? s.progress ?? null;
  return (
    <div className="tvl-settings-group" data-part="local-asr-engine">
      <p role="status">
        {t(engineState(s))}
        {text(s.model) !== "" && ` (${text(s.model)})`}
      </p>
      {s.downloading && shownProgress && <p className="tvl-hint">{progressText(shownProgress)}</p>}
      {text(s.error ?? "") !== "" && (
        <p className="tvl-setting-error" role="alert">
          {text(s.error)}
        </p>
      )}
      {text(s.root) !== "" && <p className="tvl-hint">{t("settings.localAsr.folder", { path: text(s.root) })}</p>}
      {s.supported !== false && (
        <div className="tvl-actions">
          {s.downloading ? (
            <EngineAction key="cancel" label="settings.localAsr.cancel" call={() => runCommand("voice_local_asr_cancel_download")} after={reload} />
          ) : (
            <EngineAction
              key="download"
              label={s.installed ? "settings.localAsr.redownload" : "settings.localAsr.download"}
              call={() => runCommand("voice_local_asr_download", { mirror: text(s.mirror) || "huggingface" })}
              before={() => setStarted(true)}
              after={() => {
                setStarted(false);
                setProgress(null);
                reload();
              }}
            />
          )}
          {s.installed && !s.downloading && (
            <>
              <EngineAction label="settings.localAsr.activate" call={() => runCommand("voice_local_asr_activate")} after={reload} />
              <EngineAction label="settings.localAsr.test" call={() => runCommand("voice_local_asr_test")} after={reload} />
              <EngineAction label="settings.localAsr.release" call={() => runCommand("voice_local_asr_release")} after={reload} />
            </>
          )}
          <button type="button" onClick={reload}>
            {t("settings.localAsr.refresh")}
          </button>
        </div>
      )}
    </div>
  );
}

export function LocalSpeechSettings() {
  const t = useT();
  return (
    <div data-part="local-asr">
      <h3>{t("settings.localAsr.title")}</h3>
      <ConfigForm fields={LOCAL_SPEECH_FIELDS} />
      <Engine />
    </div>
  );
}
