import { memo, useEffect, useRef, useState } from "react";
import { listen } from "../../bridge/bridge";
import { NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { PanelError, useAttempt } from "../PanelError";
import { pickCandidate, retryTranscription } from "./api";
import "../panels.css";

export interface VoicePill {
  fileKey: string;
  [display: string]: unknown;
}

export interface VoiceState {
  state: string;
  error?: string | null;
  action?: string | null;
  transcript?: string | null;
  remaining?: number | null;
  canRetry?: boolean | null;
  pills?: VoicePill[] | null;
}

const FIELDS = ["state", "error", "action", "transcript", "remaining", "canRetry", "pills"] as const;

/** Whether an update changes anything the capsule shows (the level is drawn apart). */
export function sameCapsule(a: VoiceState | null, b: VoiceState): boolean {
  return a !== null && FIELDS.every((f) => JSON.stringify(a[f] ?? null) === JSON.stringify(b[f] ?? null));
}

/** The input level meter: updated many times a second, alone. */
const Meter = memo(function Meter({ level }: { level: number }) {
  const width = `${Math.round(Math.max(0, Math.min(1, level)) * 100)}%`;
  return (
    <span className="tvl-voice-meter" aria-hidden="true">
      <span style={{ width }} />
    </span>
  );
});

const pillText = (pill: VoicePill) =>
  [pill.description, pill.filename, pill.abbr, pill.fileKey].find((v): v is string => typeof v === "string" && v !== "") ?? pill.fileKey;

export default function VoicePage() {
  const t = useT();
  const [capsule, setCapsule] = useState<VoiceState>({ state: "idle" });
  const [level, setLevel] = useState(0);
  const last = useRef<VoiceState | null>(null);
  const { attempt, error, unavailable } = useAttempt();

  useEffect(
    () =>
      listen<VoiceState & { level?: number }>("voice:state", (payload) => {
        if (!payload || typeof payload.state !== "string") return;
        if (typeof payload.level === "number") setLevel(payload.level);
        if (sameCapsule(last.current, payload)) return;
        last.current = payload;
        setCapsule(payload);
      }),
    [],
  );

  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  const { state, transcript, remaining, canRetry } = capsule;
  const pills = Array.isArray(capsule.pills) ? capsule.pills : [];
  return (
    <div className="tvl-panel tvl-voice" data-voice-state={state} role="status">
      {state === "recording" && <Meter level={level} />}
      <span className="tvl-voice-state">{t(`voice.capsule.${state}`)}</span>
      {state === "error" && capsule.error && <span className="tvl-voice-error">{t(`voice.capsule.error.${capsule.error}`)}</span>}
      {typeof remaining === "number" && state === "recording" && <span>{t("voice.capsule.remaining", { n: Math.ceil(remaining) })}</span>}
      {transcript && <span className="tvl-voice-transcript">{transcript}</span>}
      {state === "pick" && pills.length > 0 && (
        <span className="tvl-voice-pills" aria-label={t("voice.capsule.pickHint")}>
          {pills.map((pill) => (
            <button key={pill.fileKey} type="button" onClick={() => void attempt(() => pickCandidate(pill.fileKey))}>
              {pillText(pill)}
            </button>
          ))}
        </span>
      )}
      {canRetry && (
        <button type="button" onClick={() => void attempt(retryTranscription)}>
          {t("voice.capsule.retry")}
        </button>
      )}
      <PanelError message={error} />
    </div>
  );
}
