// The status bar's decisions, kept apart from its controls: which sync lane
// the settings make active and what it offers, what a tray sync result says,
// and how the update download's progress reads.
import type { Config } from "../settings/configStore";
import { SYNC_ERRORS } from "./syncErrorTable";

export type SyncLane = "gist" | "webdav" | "cloud";
export type SyncAction = "push" | "pull" | "full";

const present = (value: unknown) => typeof value === "string";
const filled = (value: unknown) => typeof value === "string" && value !== "";

/**
 * The lane the back end syncs through, by the same rule it uses itself: a
 * code-host account with its token set, else an enabled and complete WebDAV
 * back-up, else a cloud sign-in; null without any.
 */
export function syncLane(config: Partial<Config> | null): SyncLane | null {
  if (!config) return null;
  const host = config.accountType;
  if (
    (host === "github" && present(config.githubToken)) ||
    (host === "gitee" && present(config.giteeToken)) ||
    (host === "gitlab" && present(config.gitlabToken))
  ) {
    return "gist";
  }
  if (config.webdavEnabled === true && present(config.webdavUrl) && present(config.webdavUsername) && present(config.webdavPassword)) {
    return "webdav";
  }
  if (filled(config.cloudToken)) return "cloud";
  return null;
}

/** The buttons a lane offers: the cloud lane uploads only while personal sync is on. */
export function laneActions(lane: SyncLane | null, config: Partial<Config> | null): SyncAction[] {
  if (lane === null) return [];
  if (lane === "cloud") {
    const personal = config?.cloudPersonalSyncEnabled === true && config.cloudPersonalSyncConfirmed === true;
    return personal ? ["push", "pull", "full"] : ["full"];
  }
  return ["push", "pull", "full"];
}

/** The commands behind the bar's buttons. */
export type SyncCommand =
  | "start_sync"
  | "sync_push"
  | "sync_pull"
  | "sync_full"
  | "cloud_sync_now"
  | "sync_push_snippet"
  | "sync_pull_snippet";

export interface SyncCall {
  command: SyncCommand;
  args: Record<string, unknown>;
}

/**
 * The command behind a button. A full WebDAV sync is the smart sync, the one
 * that reports a conflict with the back-up instead of overwriting either side;
 * a full cloud sync is the user's own run, never skipped as opportunistic.
 */
export function syncCall(lane: SyncLane, action: SyncAction): SyncCall {
  if (action === "push") return { command: "sync_push", args: {} };
  if (action === "pull") return { command: "sync_pull", args: {} };
  if (lane === "webdav") return { command: "start_sync", args: {} };
  if (lane === "cloud") return { command: "cloud_sync_now", args: { opportunistic: false } };
  return { command: "sync_full", args: {} };
}

/** What one side of a conflict holds. */
export interface LibraryHolds {
  groups?: number;
  snippets?: number;
  /** The newest change, RFC 3339; empty for none. */
  lastChange?: string;
}

export interface BackupConflict {
  localTimestamp?: number;
  remoteTimestamp?: number;
  localMachineId?: string;
  remoteMachineId?: string;
  local?: LibraryHolds;
  remote?: LibraryHolds;
  /** The back-up holds no library: keeping it would empty this one. */
  remoteEmpty?: boolean;
}

export interface SyncResult {
  success?: boolean;
  action?: string;
  message?: string;
  conflict?: BackupConflict;
  source?: string;
}

/** The conflict a sync answer reports, or null when it reports none. */
export function conflictOf(result: unknown): BackupConflict | null {
  if (typeof result !== "object" || result === null) return null;
  const conflict = (result as SyncResult).conflict;
  return typeof conflict === "object" && conflict !== null ? conflict : null;
}

export const TRAY_ERROR_LIMIT = 200;

/** Cuts a text to `limit` characters without splitting a character in two. */
export function cutText(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join("");
}

export type TrayNotice =
  | { kind: "completed"; action: SyncAction }
  | { kind: "error"; message: string };

/** What a sync event says about a run the tray started; null for any other run. */
export function trayNotice(event: "sync-completed" | "sync-error", payload: unknown): TrayNotice | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as Record<string, unknown>;
  if (record.source !== "tray") return null;
  if (event === "sync-error") {
    const message = typeof record.message === "string" ? record.message : JSON.stringify(record.message ?? "");
    return { kind: "error", message: cutText(message, TRAY_ERROR_LIMIT) };
  }
  const action = record.action === "push" || record.action === "pull" ? record.action : "full";
  return { kind: "completed", action };
}

/** The newest run that worked: what "Last sync" names. A failed run or an
 * unresolved conflict is no sync of the library. */
export function lastSuccess<T extends { status: string }>(logs: readonly T[]): T | undefined {
  return logs.find((log) => log.status === "success");
}

export type Translate = (key: string, vars?: Record<string, string | number>) => string;

/** The status named after one of the table's leads: exactly three digits; 0 for none. */
function statusIn(message: string): number {
  for (const lead of SYNC_ERRORS.statusLeads) {
    const at = message.indexOf(lead);
    if (at < 0) continue;
    const digits = /^(\d{3})(?!\d)/.exec(message.slice(at + lead.length));
    if (digits) return Number(digits[1]);
  }
  return 0;
}

/**
 * A sync error as the person reads it: one sentence, never the server's
 * page or the transport's own words; the program's log keeps those. A text
 * that is already a sentence of the program's stays as it is, on one line.
 * The words are the table's, which the program's notifications read too.
 */
export function syncErrorSentence(message: string, lane: SyncLane | null, t: Translate): string {
  const server = t(`statusbar.syncError.server.${lane ?? "none"}`);
  const folded = message.toLowerCase();
  const code = statusIn(message);
  if (code !== 0) {
    if (code === 507) return t("statusbar.syncError.diskFull");
    const reason = SYNC_ERRORS.reasons[String(code)];
    const said = reason ? `${code} ${reason}` : String(code);
    return t(code === 401 ? "statusbar.syncError.signInRefused" : "statusbar.syncError.answered", { server, status: said });
  }
  if (SYNC_ERRORS.unreachable.some((word) => folded.includes(word))) return t("statusbar.syncError.unreachable", { server });
  if (SYNC_ERRORS.signIn.some((word) => folded.includes(word))) return t("statusbar.syncError.signIn", { server });
  // Whatever else: its first line, up to any markup a server sent.
  let line = message.split(/\r?\n/, 1)[0] ?? "";
  for (const markup of SYNC_ERRORS.markup) {
    const at = line.toLowerCase().indexOf(markup);
    if (at >= 0) line = line.slice(0, at);
  }
  const kept = line.replace(/[ \t:;,-]+$/, "").trim();
  return kept === "" ? t("statusbar.syncError.unreadable", { server }) : kept;
}

/** The download's progress as a whole percentage, or null when the payload holds no fraction. */
export function progressPercent(payload: unknown): number | null {
  const data = typeof payload === "object" && payload !== null ? (payload as { data?: unknown }).data : undefined;
  if (typeof data !== "number" || !Number.isFinite(data)) return null;
  return Math.round(Math.min(1, Math.max(0, data)) * 100);
}

/** The update check's answer ([available, version, notes]): the offered version, or null. */
export function offeredVersion(answer: unknown): string | null {
  if (!Array.isArray(answer) || answer[0] !== true) return null;
  return typeof answer[1] === "string" && answer[1] !== "" ? answer[1] : null;
}
