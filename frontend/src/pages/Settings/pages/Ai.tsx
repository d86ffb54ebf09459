// AI settings: the default provider and what every request is told, the
// skills pinned in the AI tab, and (on its own page) the MCP server.
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { ConfigForm, ListSwitches, type ConfigField } from "../form";

interface Provider {
  id?: string;
  name?: string;
}

export function AiProviderSettings() {
  const t = useT();
  const { config } = useGlobal();
  const providers = Array.isArray(config?.aiProviders) ? (config.aiProviders as Provider[]) : [];
  const fields: ConfigField[] = [
    {
      key: "aiDefaultProviderId",
      label: "settings.ai.defaultProvider",
      kind: "select",
      command: "set_config",
      options: providers.filter((p) => p.id).map((p) => ({ value: p.id!, label: p.name ?? p.id! })),
    },
    { key: "aiPromptContext", label: "settings.ai.context", kind: "text", command: "set_config" },
  ];
  return (
    <ConfigForm fields={fields}>
      {providers.length === 0 && <p className="tvl-empty">{t("settings.ai.noProviders")}</p>}
    </ConfigForm>
  );
}

export function AiSkillSettings() {
  const t = useT();
  return (
    <>
      <p className="tvl-hint">{t("settings.ai.pinnedHint")}</p>
      <ListSwitches listKey="aiSkills" flag="pinned" flagDefault={false} empty="settings.ai.noSkills" />
    </>
  );
}
