// AI settings: the providers requests go to and the default one, what every
// request is told, the skills pinned in the AI tab and their prompts, and
// (on its own page) the MCP server.
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { aiModels } from "../api";
import { AnswerState } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { ConfigForm, ListSwitches, type ConfigField } from "../../../settings/form";
import { RecordList, entriesOf, entryChoices, textOf as text, type Entry, type EntryField } from "../records";

export const AI_PROVIDER_FIELDS: readonly EntryField[] = [
  { key: "name", label: "settings.ai.provider.name", kind: "text" },
  {
    key: "provider",
    label: "settings.ai.provider.kind",
    kind: "select",
    options: [
      { value: "openai", label: "OpenAI" },
      { value: "anthropic", label: "Anthropic" },
      { value: "google", label: "Google" },
      { value: "azure", label: "Azure OpenAI" },
      { value: "custom", label: "settings.ai.provider.custom" },
    ],
  },
  { key: "apiKey", label: "settings.ai.provider.apiKey", kind: "secret" },
  { key: "endpoint", label: "settings.ai.provider.endpoint", kind: "text" },
  { key: "model", label: "settings.ai.provider.model", kind: "text" },
];

/** The models a provider offers, asked with its stored key (which stays in the back end's hands). */
function ProviderModels({ provider }: { provider: Entry }) {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<string[]> | null>(null);
  const ask = async () => {
    const args: { provider: string; apiKey?: string; endpoint?: string } = { provider: text(provider.provider) };
    if (text(provider.apiKey) !== "") args.apiKey = text(provider.apiKey);
    if (text(provider.endpoint) !== "") args.endpoint = text(provider.endpoint);
    setAnswer(await aiModels(args));
  };
  const models = answer?.kind === "ok" ? answer.value : null;
  return (
    <span className="tvl-entry-extra">
      <button type="button" aria-label={t("settings.ai.provider.modelsOf", { name: text(provider.name) || text(provider.id) })} onClick={() => void ask()}>
        {t("settings.ai.provider.models")}
      </button>
      {models && <span role="status">{models.length === 0 ? t("settings.ai.provider.noModels") : models.join(", ")}</span>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </span>
  );
}

export function AiProviderSettings() {
  const t = useT();
  const { config } = useGlobal();
  const providers = entriesOf(config, "aiProviders");
  const fields: ConfigField[] = [
    {
      key: "aiDefaultProviderId",
      label: "settings.ai.defaultProvider",
      kind: "select",
      command: "set_config",
      options: entryChoices(providers),
    },
    { key: "aiPromptContext", label: "settings.ai.context", kind: "text", command: "set_config" },
  ];
  return (
    <ConfigForm fields={fields}>
      <h3>{t("settings.ai.providers")}</h3>
      <RecordList
        listKey="aiProviders"
        fields={AI_PROVIDER_FIELDS}
        idPrefix="provider"
        newEntry={() => ({ name: "", provider: "openai" })}
        defaultKey="aiDefaultProviderId"
        empty="settings.ai.noProviders"
        extra={(p) => <ProviderModels provider={p} />}
      />
    </ConfigForm>
  );
}

export function AiSkillSettings() {
  const t = useT();
  const { config } = useGlobal();
  const providers = entriesOf(config, "aiProviders");
  const skillFields: EntryField[] = [
    { key: "label", label: "settings.ai.skill.label", kind: "text" },
    { key: "skillId", label: "settings.ai.skill.action", kind: "text" },
    { key: "promptTemplate", label: "settings.ai.skill.prompt", kind: "text" },
    { key: "responseFormat", label: "settings.ai.skill.format", kind: "text" },
    {
      key: "providerId",
      label: "settings.ai.skill.provider",
      kind: "select",
      options: entryChoices(providers, "settings.ai.skill.defaultProvider"),
    },
    { key: "useMcpTools", label: "settings.ai.skill.mcp", kind: "switch" },
    { key: "pinned", label: "settings.ai.skill.pinned", kind: "switch" },
    { key: "sortOrder", label: "settings.ai.skill.order", kind: "number" },
  ];
  return (
    <>
      <p className="tvl-hint">{t("settings.ai.pinnedHint")}</p>
      <ListSwitches listKey="aiSkills" flag="pinned" flagDefault={false} empty="settings.ai.noSkills" />
      <h3>{t("settings.ai.skills")}</h3>
      <RecordList
        listKey="aiSkills"
        fields={skillFields}
        idPrefix="skill"
        newEntry={() => ({ label: "", skillId: "", promptTemplate: "", responseFormat: "" })}
        nameOf={(s) => text(s.label) || text(s.name) || text(s.skillId) || text(s.id)}
        empty="settings.ai.noSkills"
      />
    </>
  );
}
