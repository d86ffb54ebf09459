// What the main window asks of the back end. Its parts call these, never
// the bridge; the library's lists and tree are read in library.ts, the
// tree's rows in library/groupTree.ts, which other windows share.
import { invoke, request, type Answer } from "../../bridge/bridge";
import type { SyncCommand, SyncResult } from "../../sync/rules";

// The status bar: updates, the keyboard listener, sync, feedback, version.

export const distributionInfo = () => request("get_distribution_info");

export const checkForUpdate = () => request("check_for_update");

export const installUpdate = () => request("download_and_install_update");

export const restartApp = () => request("restart_app");

export const keyboardRunning = () => request("is_keyboard_running");

export const retryKeyboard = () => request("retry_keyboard_init");

export const FEEDBACK_COMMAND = "plugin:orvaneanalytics|open_feedback_window";

export const openFeedback = () => request(FEEDBACK_COMMAND);

export const appVersion = () => request("plugin:app|version");

/** A sync command's answer, read the same way whichever it ran. */
export function runSync(command: SyncCommand, args: Record<string, unknown>): Promise<Answer<SyncResult>> {
  if (command === "start_sync") return request("start_sync");
  if (command === "cloud_sync_now") return request("cloud_sync_now", { opportunistic: args.opportunistic === true });
  if (command === "sync_push_snippet" || command === "sync_pull_snippet") {
    return request(command, { snippetKey: String(args.snippetKey) });
  }
  return request(command);
}

export const syncLogs = (limit: number) => request("get_sync_logs", { limit });

export const clearSyncLogs = () => request("clear_sync_logs");

// The statistics.

export const usageStats = () => request("get_usage_stats");

export const setDailyGoal = (goal: number) => request("set_daily_goal", { goal });

export const resetUsageStats = () => request("reset_usage_stats");

// The snippets suggested from what the user types again and again.

export const pendingSuggestions = () => request("get_pending_suggestions");

export const dismissSuggestion = (content: string) => invoke("dismiss_suggestion", { content });

/** A snippet made from `rawSnippet` (its JSON form) in the group `groupId`. */
export const createSnippet = (rawSnippet: string, groupId: string) => invoke("create_snippet", { rawSnippet, groupId });

// The AI assistant and the window's own buttons.

export const aiConversations = () => request("get_ai_conversations");

export const openAiChat = () => request("show_search_window_ai_mode");

export const showSettingsWindow = () => request("show_settings_window");
