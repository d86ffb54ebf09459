// The status bar's sync part: the buttons of the active lane, the last runs,
// what the tray's syncs came to, and the WebDAV conflict choice.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../../../bridge/bridge";
import { Popover } from "../../../components/ui";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { clearSyncLogs, runSync, syncLogs } from "../api";
import { BarAnswerNote } from "./BarNote";
import { useConflictQuestion } from "../../../sync/ConflictDialog";
import { dateTimeText } from "../../../i18n/dates";
import {
  conflictOf,
  lastSuccess,
  laneActions,
  syncCall,
  syncErrorSentence,
  syncLane,
  trayNotice,
  type SyncAction,
  type SyncCommand,
  type SyncLane,
  type SyncResult,
} from "../../../sync/rules";

export interface SyncLogEntry {
  id: string;
  timestamp: number;
  action: string;
  status: string;
  message: string;
}

const HISTORY_LIMIT = 20;

/** Events after which the bar's sync state may have changed; a run of the
 * background auto-sync is announced only by the last two. */
export const BAR_REFRESH_EVENTS = [
  "snippet-created",
  "snippet-deleted",
  "sync-completed",
  "account-type-changed",
  "auto-sync-completed",
  "auto-sync-error",
];

type Notice = { tone: "ok" | "error"; text: string };

function History({ logs, lane, onClear }: { logs: SyncLogEntry[]; lane: SyncLane | null; onClear: () => void }) {
  const t = useT();
  return (
    <>
      {logs.length === 0 ? (
        <p className="tvl-empty">{t("statusbar.sync.noHistory")}</p>
      ) : (
        <ul className="tvl-list">
          {logs.map((log) => (
            <li key={log.id} className="tvl-row" data-status={log.status}>
              <time dateTime={new Date(log.timestamp).toISOString()}>{dateTimeText(log.timestamp)}</time>{" "}
              <strong>{t(`statusbar.sync.status.${log.status}`)}</strong>{" "}
              {log.status === "error" ? syncErrorSentence(log.message, lane, t) : log.message}
            </li>
          ))}
        </ul>
      )}
      {logs.length > 0 && (
        <button type="button" onClick={onClear}>
          {t("statusbar.sync.clearHistory")}
        </button>
      )}
    </>
  );
}

/** Syncing only the snippet open in the editor, through the active lane. */
const SNIPPET_SYNC = [
  { id: "push-snippet", command: "sync_push_snippet" },
  { id: "pull-snippet", command: "sync_pull_snippet" },
] as const;
type SnippetSync = (typeof SNIPPET_SYNC)[number]["id"];


export function SyncControls({ snippetKey = null }: { snippetKey?: string | null }) {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const [logs, setLogs] = useState<Answer<SyncLogEntry[]> | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [running, setRunning] = useState<SyncAction | SnippetSync | null>(null);
  const [cloudBusy, setCloudBusy] = useState(0);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [failure, setFailure] = useState<Answer<unknown> | null>(null);

  const [question, ask] = useConflictQuestion((answer) => finish(answer));

  const lane = syncLane(config);
  const actions = laneActions(lane, config);

  // Handlers subscribed once read the current texts, lane, settings loader and
  // question.
  const latest = useRef({ t, getConfig, lane, ask });
  latest.current = { t, getConfig, lane, ask };
  // The bar shows the latest outcome alone: a new one replaces whatever an
  // earlier run, of the bar or of the tray, left there.
  const show = useCallback((next: Notice) => {
    setFailure(null);
    setNotice(next);
  }, []);
  const failed = useCallback(
    (message: string, key = "statusbar.sync.failed") =>
      show({
        tone: "error",
        text: latest.current.t(key, { message: syncErrorSentence(message, latest.current.lane, latest.current.t) }),
      }),
    [show],
  );

  const loadLogs = useCallback(() => {
    void syncLogs(HISTORY_LIMIT).then(setLogs);
  }, []);

  useEffect(() => {
    loadLogs();
    const refresh = (event: string) => () => {
      loadLogs();
      // The lane follows the account; the settings store reloads on its own
      // change event, but an account switch is announced under its own name.
      if (event === "account-type-changed") void latest.current.getConfig();
    };
    const stops = BAR_REFRESH_EVENTS.map((event) => listen(event, refresh(event)));
    stops.push(
      listen("sync-completed", (payload) => {
        // A conflict is not a finished sync: its question says so.
        if (conflictOf(payload)) return;
        const tray = trayNotice("sync-completed", payload);
        const report = payload as SyncResult;
        // A conflict the tray met is told by its error event.
        if (tray?.kind !== "completed" || report.action === "conflict") return;
        if (report.success === false && typeof report.message === "string") failed(report.message, "statusbar.sync.trayFailed");
        else show({ tone: "ok", text: latest.current.t(`statusbar.sync.trayDone.${tray.action}`) });
      }),
      listen("sync-error", (payload) => {
        loadLogs();
        const tray = trayNotice("sync-error", payload);
        if (tray?.kind === "error") failed(tray.message, "statusbar.sync.trayFailed");
      }),
      // The tray has no window to ask in: its conflict is asked about here.
      listen("auto-sync-completed", (payload) => {
        const found = typeof payload === "object" && payload !== null && (payload as { source?: unknown }).source === "tray" ? conflictOf(payload) : null;
        if (found) latest.current.ask(found);
      }),
      listen("cloud-sync-started", () => setCloudBusy((n) => n + 1)),
      listen("cloud-sync-finished", () => setCloudBusy((n) => Math.max(0, n - 1))),
    );
    return () => stops.forEach((stop) => stop());
  }, [loadLogs, show, failed]);

  const finish = (answer: Answer<SyncResult>) => {
    loadLogs();
    if (answer.kind === "error") {
      failed(answer.message);
      return;
    }
    if (answer.kind !== "ok") {
      setNotice(null);
      setFailure(answer);
      return;
    }
    const found = conflictOf(answer.value);
    if (found) {
      ask(found);
      return;
    }
    if (answer.value?.success === false) {
      failed(answer.value.message ?? "");
      return;
    }
    show({ tone: "ok", text: answer.value?.message ? answer.value.message : t("statusbar.sync.done") });
  };

  const runCommand = async (id: SyncAction | SnippetSync, command: SyncCommand, args: Record<string, unknown>) => {
    setNotice(null);
    setFailure(null);
    setRunning(id);
    const answer = await runSync(command, args);
    setRunning(null);
    finish(answer);
  };
  const run = async (action: SyncAction) => {
    if (lane === null) return;
    const call = syncCall(lane, action);
    await runCommand(action, call.command, call.args);
  };

  const busy = running !== null || cloudBusy > 0;
  const newest = logs?.kind === "ok" ? lastSuccess(logs.value) : undefined;
  return (
    <div className="tvl-bar-sync" data-lane={lane ?? "none"}>
      {lane === null ? (
        <span className="tvl-bar-note">{t("statusbar.sync.noLane")}</span>
      ) : (
        actions.map((action) => (
          <button key={action} type="button" disabled={busy} data-sync={action} onClick={() => void run(action)}>
            {running === action ? t("statusbar.sync.running") : t(`statusbar.sync.${action}`)}
          </button>
        ))
      )}
      {lane !== null &&
        snippetKey !== null &&
        SNIPPET_SYNC.map(({ id, command }) => (
          <button key={id} type="button" disabled={busy} data-sync={id} onClick={() => void runCommand(id, command, { snippetKey })}>
            {running === id ? t("statusbar.sync.running") : t(`statusbar.sync.${id}`)}
          </button>
        ))}
      {logs?.kind === "ok" ? (
        <Popover
          open={historyOpen}
          onOpenChange={setHistoryOpen}
          label={t("statusbar.sync.history")}
          className="tvl-sync-history"
          side="top"
          trigger={
            <button type="button">
              {newest ? t("statusbar.sync.last", { when: dateTimeText(newest.timestamp) }) : t("statusbar.sync.history")}
            </button>
          }
        >
          <History
            logs={logs.value}
            lane={lane}
            onClear={async () => {
              const cleared = await clearSyncLogs();
              if (cleared.kind !== "ok") setFailure(cleared);
              loadLogs();
            }}
          />
        </Popover>
      ) : (
        <BarAnswerNote answer={logs} label={t("statusbar.sync.history")} />
      )}
      <BarAnswerNote answer={failure} label={t("statusbar.sync.title")} />
      {notice && (
        <span
          className={`tvl-bar-note tvl-bar-${notice.tone}`}
          role={notice.tone === "error" ? "alert" : "status"}
          data-notice={notice.tone}
          title={notice.text}
        >
          {notice.text}
        </span>
      )}
      {question}
    </div>
  );
}
