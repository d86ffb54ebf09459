// Voice input: its switches and keys in the settings record, and the state
// of the voice service.
import { useState } from "react";
import { type Answer, type AnswerOf, type ArgsOf } from "../../../bridge/bridge";
import { runCommand } from "../api";
import { useT } from "../../../i18n/i18n";
import { AnswerState, NotAvailable, Spinner } from "../../../components/States";
import { useGlobal } from "../../../settings/GlobalConfig";
import { ConfigForm, useAnswer, type ConfigField } from "../../../settings/form";
import { RecordList, entriesOf, entryChoices, textOf as text, type Entry, type EntryField } from "../records";
import { LocalSpeechSettings } from "./LocalSpeech";
import { MicrophonePermission } from "./MicrophonePermission";
import { MicrophoneTest } from "./MicrophoneTest";

export const SPEECH_PROVIDER_FIELDS: readonly EntryField[] = [
  { key: "name", label: "settings.voice.provider.name", kind: "text" },
  { key: "kind", label: "settings.voice.provider.kind", kind: "text" },
  { key: "endpoint", label: "settings.voice.provider.endpoint", kind: "text" },
  { key: "apiKey", label: "settings.voice.provider.apiKey", kind: "secret" },
  { key: "model", label: "settings.voice.provider.model", kind: "text" },
  { key: "language", label: "settings.voice.provider.language", kind: "text" },
];

/** Sends a second of silence to the provider: a wrong address or key shows here, not mid-dictation. */
function ProviderTest({ provider }: { provider: Entry }) {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const test = async () => {
    const args: ArgsOf<"voice_test_provider"> = { endpoint: text(provider.endpoint), apiKey: text(provider.apiKey), model: text(provider.model) };
    if (text(provider.language) !== "") args.language = text(provider.language);
    if (text(provider.kind) !== "") args.kind = text(provider.kind);
    setAnswer(await runCommand("voice_test_provider", args));
  };
  return (
    <span className="tvl-entry-extra">
      <button type="button" aria-label={t("settings.voice.provider.testNamed", { name: text(provider.name) || text(provider.id) })} onClick={() => void test()}>
        {t("settings.voice.provider.test")}
      </button>
      {answer?.kind === "ok" && <span role="status">{t("settings.voice.provider.works")}</span>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </span>
  );
}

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

function VoiceStatus({ status, reload }: { status: Answer<AnswerOf<"get_voice_status">> | null; reload: () => void }) {
  const t = useT();
  if (status?.kind !== "ok") return <AnswerState answer={status} onRetry={reload} />;
  return <p role="status">{t(status.value.permission === "noDevice" ? "settings.voice.unavailable" : "settings.voice.ready")}</p>;
}

export function VoiceSettings() {
  const t = useT();
  const { config } = useGlobal();
  const [status, reload] = useAnswer("get_voice_status");
  // Without a voice service nothing here would do anything: no switch,
  // key, provider or model download is offered.
  if (status === null) return <Spinner />;
  if (status.kind === "not-available") return <NotAvailable command={status.command} />;
  const providers = entriesOf(config, "voiceAsrProviders");
  const fields: ConfigField[] = [
    ...VOICE_FIELDS,
    {
      key: "voiceDefaultAsrProvider",
      label: "settings.voice.defaultProvider",
      kind: "select",
      command: "set_config",
      options: entryChoices(providers, "settings.voice.noProvider"),
    },
  ];
  return (
    <ConfigForm fields={fields}>
      <h3>{t("settings.voice.providers")}</h3>
      <RecordList
        listKey="voiceAsrProviders"
        fields={SPEECH_PROVIDER_FIELDS}
        idPrefix="asr"
        newEntry={() => ({ name: "", kind: "", endpoint: "", apiKey: "", model: "", language: "" })}
        defaultKey="voiceDefaultAsrProvider"
        clearedDefault=""
        empty="settings.voice.noProviders"
        extra={(p) => <ProviderTest provider={p} />}
      />
      <h3>{t("settings.voice.status")}</h3>
      <VoiceStatus status={status} reload={reload} />
      <h3>{t("settings.voice.permission")}</h3>
      <MicrophonePermission />
      <h3>{t("settings.voice.probe.title")}</h3>
      <MicrophoneTest />
      <LocalSpeechSettings />
    </ConfigForm>
  );
}
