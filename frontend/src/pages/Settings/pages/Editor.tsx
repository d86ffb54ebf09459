// Editor settings: the code editor's look, kept by this machine, and the
// image hosts pictures in rich snippets are uploaded to.
import { useState } from "react";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { editorConfig, type EditorConfig } from "../../../settings/editorConfig";
import { writeLocal } from "../../../storage/local";
import { ConfigForm, SettingRow, type ConfigField, type FieldSpec } from "../../../settings/form";
import { RecordList, entriesOf, entryChoices, textOf as text, type Entry, type EntryField } from "../records";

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

const HOST_KINDS = ["smms", "github", "qiniu", "aliyun", "tencent", "upyun", "imgur", "s3", "webdav", "local", "sftp"] as const;
type HostKind = (typeof HOST_KINDS)[number];

/** A field that only some kinds of host use. */
const only =
  (...kinds: HostKind[]) =>
  (entry: Entry) =>
    kinds.includes((text(entry.type) || "github") as HostKind);

/** Each kind of host with its own fields; credentials are typed blind. */
export const IMAGE_HOST_FIELDS: readonly EntryField[] = [
  { key: "name", label: "settings.imageHost.name", kind: "text" },
  {
    key: "type",
    label: "settings.imageHost.type",
    kind: "select",
    options: HOST_KINDS.map((k) => ({ value: k, label: `settings.imageHost.type.${k}` })),
  },
  { key: "enabled", label: "settings.imageHost.enabled", kind: "switch" },
  { key: "owner", label: "settings.imageHost.owner", kind: "text", when: only("github") },
  { key: "repo", label: "settings.imageHost.repo", kind: "text", when: only("github") },
  { key: "branch", label: "settings.imageHost.branch", kind: "text", when: only("github") },
  { key: "token", label: "settings.imageHost.token", kind: "secret", when: only("github", "smms") },
  { key: "clientId", label: "settings.imageHost.clientId", kind: "secret", when: only("imgur") },
  { key: "accessKey", label: "settings.imageHost.accessKey", kind: "secret", when: only("qiniu") },
  { key: "accessKeyId", label: "settings.imageHost.accessKeyId", kind: "secret", when: only("aliyun", "s3") },
  { key: "secretId", label: "settings.imageHost.secretId", kind: "secret", when: only("tencent") },
  { key: "secretKey", label: "settings.imageHost.secretKey", kind: "secret", when: only("qiniu", "tencent") },
  { key: "accessKeySecret", label: "settings.imageHost.accessKeySecret", kind: "secret", when: only("aliyun") },
  { key: "secretAccessKey", label: "settings.imageHost.secretAccessKey", kind: "secret", when: only("s3") },
  { key: "appId", label: "settings.imageHost.appId", kind: "text", when: only("tencent") },
  { key: "operator", label: "settings.imageHost.operator", kind: "text", when: only("upyun") },
  { key: "bucket", label: "settings.imageHost.bucket", kind: "text", when: only("qiniu", "aliyun", "tencent", "upyun", "s3") },
  { key: "region", label: "settings.imageHost.region", kind: "text", when: only("qiniu", "aliyun", "tencent", "s3") },
  { key: "endpoint", label: "settings.imageHost.endpoint", kind: "text", when: only("aliyun", "s3", "webdav") },
  { key: "forcePathStyle", label: "settings.imageHost.forcePathStyle", kind: "switch", when: only("s3") },
  { key: "domain", label: "settings.imageHost.domain", kind: "text", when: only("qiniu", "upyun") },
  { key: "host", label: "settings.imageHost.host", kind: "text", when: only("sftp") },
  { key: "port", label: "settings.imageHost.port", kind: "number", when: only("sftp") },
  { key: "username", label: "settings.imageHost.username", kind: "text", when: only("webdav", "sftp") },
  { key: "password", label: "settings.imageHost.password", kind: "secret", when: only("upyun", "webdav", "sftp") },
  { key: "remotePath", label: "settings.imageHost.remotePath", kind: "text", when: only("sftp") },
  { key: "localDir", label: "settings.imageHost.localDir", kind: "folder", when: only("local") },
  { key: "basePath", label: "settings.imageHost.basePath", kind: "text", when: only("github", "qiniu", "aliyun", "tencent", "upyun", "s3", "webdav") },
  { key: "cdnBaseUrl", label: "settings.imageHost.cdnBaseUrl", kind: "text", when: only("github") },
  { key: "publicBaseUrl", label: "settings.imageHost.publicBaseUrl", kind: "text", when: only("aliyun", "tencent", "s3", "webdav", "local", "sftp") },
];

export function ImageHostSettings() {
  const t = useT();
  const { config } = useGlobal();
  const hosts = entriesOf(config, "imageHosts");
  const fields: ConfigField[] = [
    {
      key: "defaultImageHostId",
      label: "settings.editor.defaultHost",
      kind: "select",
      command: "set_config",
      options: entryChoices(hosts, "settings.editor.noHost"),
    },
  ];
  return (
    <ConfigForm fields={fields}>
      <h3>{t("settings.imageHost.list")}</h3>
      <RecordList
        listKey="imageHosts"
        fields={IMAGE_HOST_FIELDS}
        idPrefix="host"
        newEntry={() => ({ name: "", type: "github", enabled: true })}
        defaultKey="defaultImageHostId"
        empty="settings.editor.noHosts"
      />
    </ConfigForm>
  );
}
