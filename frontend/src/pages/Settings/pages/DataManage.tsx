// The library's data: local back-ups, export and import, the storage
// overview, logs, and wiping everything.
import { useRef, useState } from "react";
import { emit } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { AnswerState, NotAvailable } from "../../../components/States";
import { Modal } from "../../../components/ui";
import { exportBackup, type ClipboardChoice, type ExportReport } from "../../../library/backup";
import { importFile, type ImportReport } from "../../../library/importFile";
import { MAX_IMPORT_BYTES } from "../../../library/recognise";
import { ShareImportDialog } from "../../../library/ShareImport";
import { ActionButton, ConfigForm, useAnswer, type ConfigField } from "../../../settings/form";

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
  const [running, reload] = useAnswer("get_local_backup_status");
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
  const [overview, reload] = useAnswer("get_storage_overview");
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
  // Where the exported logs went, so the user can find and send them.
  const [logs, setLogs] = useState<string | null>(null);
  return (
    <div className="tvl-settings-form">
      <h3>{t("settings.data.storage")}</h3>
      <StorageOverview />
      <ActionButton
        label="settings.data.exportLogs"
        command="export_logs_command"
        done="settings.data.logsExported"
        onDone={(path) => setLogs(typeof path === "string" ? path : null)}
      />
      {logs && <code data-logs-path>{logs}</code>}
      <ActionButton
        label="settings.data.deleteAll"
        confirm="settings.data.deleteAllConfirm"
        command="delete_all_data"
        done="settings.data.deleted"
        onDone={() => void emit("data-cleared", null)}
      />
      <ActionButton label="settings.data.reset" confirm="settings.data.resetConfirm" command="reset_app" done="settings.data.resetting" />
    </div>
  );
}

function ExportSection() {
  const t = useT();
  const [library, setLibrary] = useState(true);
  const [clipboard, setClipboard] = useState<ClipboardChoice>("none");
  const [busy, setBusy] = useState(false);
  const [report, setReport] = useState<ExportReport | null>(null);
  const run = async () => {
    setBusy(true);
    setReport(null);
    setReport(await exportBackup({ snippets: library, clipboard }));
    setBusy(false);
  };
  return (
    <div className="tvl-settings-group" data-part="export">
      <h3>{t("settings.transfer.export")}</h3>
      <div className="tvl-setting">
        <label htmlFor="export-library">{t("settings.transfer.exportLibrary")}</label>
        <input id="export-library" type="checkbox" role="switch" checked={library} onChange={(e) => setLibrary(e.target.checked)} />
      </div>
      <div className="tvl-setting">
        <label htmlFor="export-clipboard">{t("settings.transfer.exportClipboard")}</label>
        <select id="export-clipboard" value={clipboard} onChange={(e) => setClipboard(e.target.value as ClipboardChoice)}>
          <option value="none">{t("settings.transfer.clipboard.none")}</option>
          <option value="all">{t("settings.transfer.clipboard.all")}</option>
          <option value="favorites">{t("settings.transfer.clipboard.favorites")}</option>
        </select>
      </div>
      <button type="button" disabled={busy} onClick={() => void run()}>
        {t("settings.transfer.exportNow")}
      </button>
      {busy && <p role="status">{t("settings.transfer.exporting")}</p>}
      {report?.kind === "saved" && <p role="status">{t("settings.transfer.exported")}</p>}
      {report?.kind === "not-available" && <NotAvailable command={report.command} />}
      {report?.kind === "error" && (
        <p className="tvl-setting-error" role="alert">
          {t(report.key)}
          {report.detail ? `: ${report.detail}` : ""}
        </p>
      )}
    </div>
  );
}

/** How many came in, failed and were tried, whatever kind of file it was. */
export function importCounts(report: ImportReport): { success: number; fail: number; total: number } | null {
  switch (report.kind) {
    case "backup": {
      const success = report.stats.snippets + report.stats.clipboardItems;
      return { success, fail: 0, total: success };
    }
    case "textexpander":
    case "collections":
      return { success: report.result.created, fail: report.result.failed, total: report.result.created + report.result.failed };
    default:
      return null;
  }
}

function ImportResult({ report }: { report: ImportReport }) {
  const t = useT();
  if (report.kind === "not-available") return <NotAvailable command={report.command} />;
  if (report.kind === "error") {
    return (
      <p className="tvl-setting-error" role="alert">
        {t(report.key)}
        {report.detail ? `: ${report.detail}` : ""}
      </p>
    );
  }
  const counts = importCounts(report);
  if (!counts) return null;
  return (
    <div role="status" data-import-result={report.kind}>
      <p>{t("dataManage.importSuccess", counts)}</p>
      {report.kind === "backup" && (
        <p>
          {t("settings.transfer.backupCounts", {
            groups: report.stats.groups,
            snippets: report.stats.snippets,
            files: report.stats.files,
            clipboard: report.stats.clipboardItems,
          })}
        </p>
      )}
      {report.kind === "textexpander" && report.result.scripts > 0 && <p>{t("settings.transfer.scripts", { count: report.result.scripts })}</p>}
      {report.kind === "textexpander" && report.result.unconverted !== "" && <p>{t("settings.transfer.unconverted", { macros: report.result.unconverted })}</p>}
    </div>
  );
}

/** The file's text as UTF-8; FileReader is what every engine the page runs in offers. */
function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsText(file);
  });
}

function ImportSection() {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [report, setReport] = useState<ImportReport | null>(null);
  // The merge-or-replace question, open while the import waits for it.
  const [asking, setAsking] = useState<((overwrite: boolean | null) => void) | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const answer = (overwrite: boolean | null) => {
    asking?.(overwrite);
    setAsking(null);
  };
  const run = async (file: File) => {
    setBusy(true);
    setReport(null);
    setProgress(null);
    // A file too large to import is refused before it is read into memory.
    let text = "";
    try {
      if (file.size <= MAX_IMPORT_BYTES) text = await readText(file);
    } catch (error) {
      setReport({ kind: "error", key: "dataManage.importFailed", detail: error instanceof Error ? error.message : String(error) });
      setBusy(false);
      return;
    }
    const result = await importFile(
      { name: file.name, text, size: file.size },
      {
        overwrite: () => new Promise<boolean | null>((resolve) => setAsking(() => resolve)),
        personalTitle: t("settings.transfer.personal"),
        onProgress: setProgress,
      },
    );
    setReport(result);
    setBusy(false);
    if (input.current) input.current.value = "";
  };
  return (
    <div className="tvl-settings-group" data-part="import">
      <h3>{t("settings.transfer.import")}</h3>
      <p className="tvl-hint">{t("settings.transfer.importHint")}</p>
      <input
        ref={input}
        type="file"
        accept=".json,.textexpander,.csv"
        aria-label={t("settings.transfer.chooseFile")}
        disabled={busy}
        onChange={(e) => {
          const file = e.target.files?.[0];
          if (file) void run(file);
        }}
      />
      {asking && (
        <Modal title={t("settings.transfer.mode")} alert onClose={() => answer(null)}>
          <div className="tvl-actions">
            <button type="button" onClick={() => answer(false)}>
              {t("settings.transfer.merge")}
            </button>
            <button type="button" onClick={() => answer(true)}>
              {t("settings.transfer.replace")}
            </button>
            <button type="button" onClick={() => answer(null)}>
              {t("share.import.cancel")}
            </button>
          </div>
        </Modal>
      )}
      {busy && !asking && <p role="status">{progress === null ? t("settings.transfer.importing") : t("settings.transfer.progress", { percent: progress })}</p>}
      {report?.kind === "share-pack" ? <ShareImportDialog pack={report.pack} onClose={() => setReport(null)} /> : report && <ImportResult report={report} />}
    </div>
  );
}

export function DataTransfer() {
  return (
    <div className="tvl-settings-form">
      <ExportSection />
      <ImportSection />
    </div>
  );
}
