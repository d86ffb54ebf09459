// Whether dictation may use the microphone: asked when the page opens, asked
// again on request (a microphone plugged in since), and requested where the
// system has not been asked yet.
import { useState } from "react";
import { type Answer } from "../../../bridge/bridge";
import { requestMicrophonePermission } from "../api";
import { useT } from "../../../i18n/i18n";
import { AnswerState, Spinner } from "../../../components/States";
import { useAnswer } from "../../../settings/form";

const KNOWN = ["granted", "denied", "notDetermined", "restricted", "notApplicable", "noDevice"] as const;
type Permission = (typeof KNOWN)[number];
const known = (value: string): value is Permission => (KNOWN as readonly string[]).includes(value);

export function MicrophonePermission() {
  const t = useT();
  const [checked, recheck] = useAnswer("check_microphone_permission");
  const [asked, setAsked] = useState<Answer<string> | null>(null);
  const [asking, setAsking] = useState(false);
  const ask = async () => {
    setAsking(true);
    setAsked(await requestMicrophonePermission());
    setAsking(false);
  };
  const again = () => {
    setAsked(null);
    recheck();
  };
  const answer = asked ?? checked;
  if (answer === null) return <Spinner />;
  if (answer.kind !== "ok") return <AnswerState answer={answer} onRetry={again} />;
  const state = known(answer.value) ? answer.value : "notDetermined";
  return (
    <div data-part="microphone-permission">
      <p role="status">{t(`settings.voice.permission.${state}`)}</p>
      {state === "notDetermined" && (
        <button type="button" disabled={asking} onClick={() => void ask()}>
          {t("settings.voice.permission.request")}
        </button>
      )}
      <button type="button" onClick={again}>
        {t("settings.voice.permission.check")}
      </button>
    </div>
  );
}
