// The microphone test of the voice settings: the user reads a sentence
// aloud for a few seconds, hears it back, has it transcribed by one of the
// speech providers and sees how closely the transcript matches the
// sentence. The back end keeps the recording; this page only drives it.
import { useEffect, useState } from "react";
import { listen, type Answer } from "../../../bridge/bridge";
import { runCommand } from "../api";
import { AnswerState, NotAvailable } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { entriesOf, entryChoices, textOf as text } from "../records";

export const TEST_SECONDS = [3, 5, 10, 20, 30] as const;
const DEFAULT_SECONDS = 5;

/** What the back end says of the kept test recording. */
interface ProbeStatus {
  recording?: boolean;
  transcribing?: boolean;
  hasAudio?: boolean;
  playing?: boolean;
  durationMs?: number;
}

interface ProbeEvent {
  state?: string;
  level?: number;
  remainingSecs?: number;
  error?: string;
  durationMs?: number;
}

interface Transcription {
  text?: string;
  providerLabel?: string | null;
  model?: string;
  elapsedMs?: number;
  lexiconAttached?: boolean;
}

interface Score {
  accuracy?: number;
  cer?: number;
}

type Phase = { kind: "idle" } | { kind: "recording"; level: number; remaining: number | null } | { kind: "recorded"; durationMs: number };

/** The short codes the test's commands and events answer, each with its own message; other texts are shown as they are. */
const PROBLEMS = new Set(["busy", "no-device", "no-mic", "no-audio", "empty", "engine", "no-output", "no-asr", "no-config", "no-local-engine"]);

/** The accuracy as a whole percentage, never outside 0 to 100. */
export function percent(accuracy: unknown): number | null {
  if (typeof accuracy !== "number" || !Number.isFinite(accuracy)) return null;
  return Math.round(Math.min(1, Math.max(0, accuracy)) * 100);
}

function Problem({ answer }: { answer: Answer<unknown> | null }) {
  const t = useT();
  if (answer === null || answer.kind === "ok") return null;
  if (answer.kind === "not-available") return <NotAvailable command={answer.command} />;
  return (
    <p className="tvl-setting-error" role="alert">
      {PROBLEMS.has(answer.message) ? t(`settings.voice.probe.error.${answer.message}`) : answer.message}
    </p>
  );
}

export function MicrophoneTest() {
  const t = useT();
  const { config } = useGlobal();
  const providers = entryChoices(entriesOf(config, "voiceAsrProviders"));
  const preferred = text(config?.voiceDefaultAsrProvider);
  const [status, setStatus] = useState<Answer<ProbeStatus> | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [playing, setPlaying] = useState(false);
  const [seconds, setSeconds] = useState<number>(DEFAULT_SECONDS);
  const [sentence, setSentence] = useState(() => t("settings.voice.probe.defaultSentence"));
  const [provider, setProvider] = useState("");
  const [lexicon, setLexicon] = useState(false);
  const [problem, setProblem] = useState<Answer<unknown> | null>(null);
  const [busy, setBusy] = useState(false);
  const [heard, setHeard] = useState<Transcription | null>(null);
  const [score, setScore] = useState<Score | null>(null);
  const chosen = providers.some((p) => p.value === provider) ? provider : providers.some((p) => p.value === preferred) ? preferred : (providers[0]?.value ?? "");

  useEffect(() => {
    let live = true;
    void runCommand("voice_probe_status").then((answer) => {
      if (!live) return;
      setStatus(answer);
      const s = answer.kind === "ok" ? answer.value : null;
      if (s?.recording) setPhase({ kind: "recording", level: 0, remaining: null });
      else if (s?.hasAudio) setPhase({ kind: "recorded", durationMs: s.durationMs ?? 0 });
      setPlaying(s?.playing === true);
    });
    const stops = [
      listen<ProbeEvent>("voice:probe", (e) => {
        if (e?.state === "recording") setPhase({ kind: "recording", level: typeof e.level === "number" ? e.level : 0, remaining: e.remainingSecs ?? null });
        else if (e?.state === "recorded") setPhase({ kind: "recorded", durationMs: e.durationMs ?? 0 });
        else if (e?.state === "idle") setPhase({ kind: "idle" });
        else if (e?.state === "error") {
          setPhase({ kind: "idle" });
          setProblem({ kind: "error", message: text(e.error) || "engine" });
        }
      }),
      listen<{ playing?: boolean; error?: string }>("voice:probe-playback", (e) => {
        setPlaying(e?.playing === true);
        if (text(e?.error) !== "") setProblem({ kind: "error", message: text(e?.error) });
      }),
    ];
    return () => {
      live = false;
      stops.forEach((s) => s());
    };
  }, []);

  /** Runs one call of the test; its refusal is shown, and `then` runs only on success. */
  const run = async <T,>(call: () => Promise<Answer<T>>, then?: (value: T) => void | Promise<void>) => {
    setBusy(true);
    setProblem(null);
    const answer = await call();
    if (answer.kind === "ok") await then?.(answer.value);
    else setProblem(answer);
    setBusy(false);
  };

  const record = () =>
    run(() => runCommand("voice_probe_record", { durationSecs: seconds }), () => {
      setHeard(null);
      setScore(null);
      setPlaying(false);
      setPhase({ kind: "recording", level: 0, remaining: seconds });
    });
  const transcribe = () =>
    run(() => runCommand("voice_probe_transcribe", { providerId: chosen, useLexicon: lexicon }), async (result) => {
      setHeard(result);
      setScore(null);
      const scored = await runCommand("voice_probe_score", { expected: sentence, hypothesis: text(result?.text) });
      if (scored.kind === "ok") setScore(scored.value);
      else setProblem(scored);
    });

  if (status?.kind !== "ok")
    return (
      <div data-part="microphone-test">
        <AnswerState answer={status} />
      </div>
    );
  const accuracy = percent(score?.accuracy);
  return (
    <div className="tvl-settings-group" data-part="microphone-test">
      <p className="tvl-hint">{t("settings.voice.probe.intro")}</p>
      <label>
        {t("settings.voice.probe.sentence")}
        <textarea rows={2} value={sentence} onChange={(e) => setSentence(e.target.value)} />
      </label>
      <label>
        {t("settings.voice.probe.seconds")}
        <select value={seconds} onChange={(e) => setSeconds(Number(e.target.value))} disabled={phase.kind === "recording"}>
          {TEST_SECONDS.map((s) => (
            <option key={s} value={s}>
              {t("settings.voice.probe.secondsValue", { n: s })}
            </option>
          ))}
        </select>
      </label>
      {phase.kind === "recording" ? (
        <div className="tvl-actions">
          <meter aria-label={t("settings.voice.probe.level")} min={0} max={1} value={Math.min(1, Math.max(0, phase.level))} />
          <span role="status">
            {phase.remaining === null ? t("settings.voice.probe.recording") : t("settings.voice.probe.remaining", { n: phase.remaining })}
          </span>
          <button type="button" onClick={() => void run(() => runCommand("voice_probe_cancel"), () => setPhase({ kind: "idle" }))}>
            {t("settings.voice.probe.cancel")}
          </button>
        </div>
      ) : (
        <div className="tvl-actions">
          <button type="button" disabled={busy} onClick={() => void record()}>
            {t(phase.kind === "recorded" ? "settings.voice.probe.again" : "settings.voice.probe.record")}
          </button>
        </div>
      )}
      {phase.kind === "recorded" && (
        <>
          <p role="status">{t("settings.voice.probe.recorded", { seconds: (phase.durationMs / 1000).toFixed(1) })}</p>
          <div className="tvl-actions">
            {playing ? (
              <button type="button" onClick={() => void run(() => runCommand("voice_probe_stop_playback"), () => setPlaying(false))}>
                {t("settings.voice.probe.stop")}
              </button>
            ) : (
              <button type="button" disabled={busy} onClick={() => void run(() => runCommand("voice_probe_play"))}>
                {t("settings.voice.probe.play")}
              </button>
            )}
            <label>
              {t("settings.voice.probe.provider")}
              <select value={chosen} onChange={(e) => setProvider(e.target.value)}>
                {providers.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <input type="checkbox" checked={lexicon} onChange={(e) => setLexicon(e.target.checked)} />
              {t("settings.voice.probe.lexicon")}
            </label>
            <button type="button" disabled={busy || chosen === ""} onClick={() => void transcribe()}>
              {t("settings.voice.probe.transcribe")}
            </button>
            <button
              type="button"
              onClick={() =>
                void run(() => runCommand("voice_probe_discard"), () => {
                  setPhase({ kind: "idle" });
                  setPlaying(false);
                  setHeard(null);
                  setScore(null);
                })
              }
            >
              {t("settings.voice.probe.discard")}
            </button>
          </div>
          {providers.length === 0 && <p className="tvl-hint">{t("settings.voice.noProviders")}</p>}
        </>
      )}
      {heard !== null && (
        <div className="tvl-probe-result" aria-label={t("settings.voice.probe.result")} role="group">
          <blockquote>{text(heard.text) || t("settings.voice.probe.nothingHeard")}</blockquote>
          <p className="tvl-hint">
            {t("settings.voice.probe.by", {
              provider: text(heard.providerLabel) || chosen,
              model: text(heard.model),
              ms: typeof heard.elapsedMs === "number" ? heard.elapsedMs : 0,
            })}
          </p>
          {accuracy !== null && <p role="status">{t("settings.voice.probe.accuracy", { n: accuracy })}</p>}
        </div>
      )}
      <Problem answer={problem} />
    </div>
  );
}
