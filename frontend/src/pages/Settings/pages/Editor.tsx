// Editor settings: the code editor's look, kept by this machine, and the
// image hosts pictures in rich snippets are uploaded to.
import { useState } from "react";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { readOptional, writeLocal } from "../../../storage/local";
import { ConfigForm, SettingRow, type ConfigField, type FieldSpec } from "../form";

export interface EditorConfig {
  fontSize: number;
  tabSize: number;
  wordWrap: boolean;
  lineNumbers: boolean;
}

export const EDITOR_DEFAULTS: EditorConfig = { fontSize: 14, tabSize: 2, wordWrap: true, lineNumbers: true };

/** The stored editor settings over the defaults; a damaged entry counts as none. */
export function editorConfig(): EditorConfig {
  const stored = readOptional<Partial<EditorConfig>>("tavrel-editor-config");
  return stored !== null && typeof stored === "object" && !Array.isArray(stored)
    ? { ...EDITOR_DEFAULTS, ...stored }
    : { ...EDITOR_DEFAULTS };
}

const CODE_FIELDS: readonly (FieldSpec & { key: keyof EditorConfig })[] = [
  { key: "fontSize", label: "settings.editor.fontSize", kind: "number", min: 8, max: 40 },
  { key: "tabSize", label: "settings.editor.tabSize", kind: "number", min: 1, max: 8 },
  { key: "wordWrap", label: "settings.editor.wordWrap", kind: "switch" },
  { key: "lineNumbers", label: "settings.editor.lineNumbers", kind: "switch" },
];

export function CodeEditorSettings() {
  const t = useT();
  const [config, setConfig] = useState(editorConfig);
  return (
    <div className="tvl-settings-form">
      {CODE_FIELDS.map((field) => (
        <SettingRow
          key={field.key}
          field={field}
          value={config[field.key]}
          save={async (value) => {
            const next = { ...config, [field.key]: value };
            writeLocal("tavrel-editor-config", next);
            setConfig(next);
            return { kind: "ok", value: null };
          }}
        />
      ))}
      <p className="tvl-hint">{t("settings.editor.local")}</p>
    </div>
  );
}

interface ImageHost {
  id?: string;
  name?: string;
}

export function ImageHostSettings() {
  const t = useT();
  const { config } = useGlobal();
  const hosts = Array.isArray(config?.imageHosts) ? (config.imageHosts as ImageHost[]) : [];
  const fields: ConfigField[] = [
    {
      key: "defaultImageHostId",
      label: "settings.editor.defaultHost",
      kind: "select",
      command: "set_config",
      options: [{ value: "", label: "settings.editor.noHost" }, ...hosts.filter((h) => h.id).map((h) => ({ value: h.id!, label: h.name ?? h.id! }))],
    },
  ];
  return (
    <ConfigForm fields={fields}>
      {hosts.length === 0 && <p className="tvl-empty">{t("settings.editor.noHosts")}</p>}
    </ConfigForm>
  );
}
