// Voice input: its switches and keys in the settings record, and the state
// of the voice service.
import { useT } from "../../../i18n/i18n";
import { AnswerState } from "../../../components/States";
import { ConfigForm, useAnswer, type ConfigField } from "../form";

export const VOICE_FIELDS: readonly ConfigField[] = [
  { key: "voiceInputEnabled", label: "settings.voice.enabled", kind: "switch", command: "set_config" },
  { key: "voiceHotkey", label: "settings.voice.hotkey", kind: "text", command: "set_config" },
  { key: "voiceSoundEnabled", label: "settings.voice.sound", kind: "switch", command: "set_config" },
  {
    key: "voicePttMode",
    label: "settings.voice.ptt",
    kind: "select",
    command: "set_config",
    options: [
      { value: "hold", label: "settings.voice.ptt.hold" },
      { value: "toggle", label: "settings.voice.ptt.toggle" },
    ],
  },
  {
    key: "voiceDefaultMode",
    label: "settings.voice.mode",
    kind: "select",
    command: "set_config",
    options: [
      { value: "dictation", label: "settings.voice.mode.dictation" },
      { value: "ai", label: "settings.voice.mode.ai" },
    ],
  },
];

function VoiceStatus() {
  const t = useT();
  const [status, reload] = useAnswer<Record<string, unknown>>("get_voice_status");
  if (status?.kind !== "ok") return <AnswerState answer={status} onRetry={reload} />;
  return <p role="status">{t(status.value.available === false ? "settings.voice.unavailable" : "settings.voice.ready")}</p>;
}

export function VoiceSettings() {
  const t = useT();
  return (
    <ConfigForm fields={VOICE_FIELDS}>
      <h3>{t("settings.voice.status")}</h3>
      <VoiceStatus />
    </ConfigForm>
  );
}
