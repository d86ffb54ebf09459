// The library's data: local back-ups, the storage overview, logs, and
// wiping everything.
import { useT } from "../../../i18n/i18n";
import { AnswerState } from "../../../components/States";
import { ActionButton, ConfigForm, useAnswer, type ConfigField } from "../form";

export const BACKUP_FIELDS: readonly ConfigField[] = [
  { key: "localBackupEnabled", label: "settings.backup.enabled", kind: "switch", command: "set_config" },
  { key: "localBackupDir", label: "settings.backup.dir", kind: "text", command: "set_config" },
  { key: "localBackupIntervalSecond", label: "settings.backup.interval", kind: "number", command: "set_config", min: 60, max: 604800 },
  { key: "localBackupMaxCount", label: "settings.backup.maxCount", kind: "number", command: "set_config", min: 1, max: 10000 },
  { key: "localBackupIncludeSnippets", label: "settings.backup.snippets", kind: "switch", command: "set_config" },
  { key: "localBackupIncludeClipboard", label: "settings.backup.clipboard", kind: "switch", command: "set_config" },
  { key: "localBackupClipboardFavoritesOnly", label: "settings.backup.favorites", kind: "switch", command: "set_config" },
];

function BackupRunning() {
  const t = useT();
  const [running, reload] = useAnswer<boolean>("get_local_backup_status");
  if (running?.kind !== "ok") return <AnswerState answer={running} onRetry={reload} />;
  return <p role="status">{t(running.value ? "settings.backup.running" : "settings.backup.idle")}</p>;
}

export function BackupSettings() {
  return (
    <ConfigForm fields={BACKUP_FIELDS}>
      <BackupRunning />
      <ActionButton label="settings.backup.now" command="run_local_backup_now" done="settings.backup.started" />
    </ConfigForm>
  );
}

interface StorageEntry {
  id?: string;
  path?: string;
  exists?: boolean;
  sizeBytes?: number;
}

/** A size as people read it: bytes, KiB, MiB or GiB with one decimal. */
export function readableSize(bytes: number): string {
  const units = ["B", "KiB", "MiB", "GiB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

function StorageOverview() {
  const t = useT();
  const [overview, reload] = useAnswer<{ locations?: StorageEntry[] }>("get_storage_overview");
  if (overview?.kind !== "ok") return <AnswerState answer={overview} onRetry={reload} />;
  const entries = overview.value.locations ?? [];
  return (
    <ul className="tvl-storage">
      {entries.map((e, i) => (
        <li key={e.id ?? i}>
          {e.id} {e.path && <code>{e.path}</code>} {e.exists ? readableSize(e.sizeBytes ?? 0) : ""}
          {e.id && <ActionButton label="settings.data.open" command="open_storage_location" args={{ id: e.id }} />}
        </li>
      ))}
      {entries.length === 0 && <li>{t("settings.data.noStorage")}</li>}
    </ul>
  );
}

export function AdvancedData() {
  const t = useT();
  return (
    <div className="tvl-settings-form">
      <h3>{t("settings.data.storage")}</h3>
      <StorageOverview />
      <ActionButton label="settings.data.exportLogs" command="export_logs_command" done="settings.data.logsExported" />
      <ActionButton
        label="settings.data.deleteAll"
        confirm="settings.data.deleteAllConfirm"
        command="delete_all_data"
        done="settings.data.deleted"
      />
    </div>
  );
}
