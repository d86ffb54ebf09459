// What the main window asks of the back end. Its parts call these, never
// the bridge; the tree's rows are read in library/groupTree.ts, which other
// windows share.
import { earlyValue, invoke, request, type Answer, type AnswerOf, type ArgList, type ArgsOf, type CommandName } from "../../bridge/bridge";
import type { FileInput } from "../../bridge/commands";
import type { SyncCommand, SyncResult } from "../../sync/rules";
import type { SnippetFile } from "./library";

/**
 * A command its caller names (a group field's setter, a list's action, a
 * drop's step, a first-run check), with its arguments.
 */
export function runCommand<C extends CommandName>(command: C, ...args: ArgList<C>): Promise<Answer<AnswerOf<C>>> {
  return request(command, ...args);
}

// The library: its tree, its groups and the snippets in them.

export const treeHead = (expanded: readonly string[], count: number) => request("get_group_tree_head", { expanded: [...expanded], count });

/** The tree's first rows if the page's start asked for them and they came already. */
export const earlyTreeHead = (expanded: readonly string[], count: number) => earlyValue("get_group_tree_head", { expanded: [...expanded], count });

export const groupSnippets = (key: string) => request("get_group_all_snippets", { key });

export const snippetsByKeys = (keys: string[]) => request("get_snippets_by_keys", { keys });

export const searchSnippets = (args: ArgsOf<"search_snippets">) => request("search_snippets", args);

export const getGroup = (key: string) => request("get_group", { key });

export const createGroup = (title: string, superKey: string) => request("create_group", { title, superKey });

export const deleteGroup = (key: string) => request("delete_group", { key });

export const moveGroup = (key: string, targetGroupKey: string) => request("move_group", { key, targetGroupKey });

export const reorderGroupChildren = (groupKey: string, childrenKeys: string[]) => request("reorder_group_children", { groupKey, childrenKeys });

/** Copies of groups others share through the cloud service. */
export const sharedGroups = () => request("get_shared_groups");

/** What the cloud says of each shared copy (the user's access level in it). */
export const sharedGroupStates = () => request("get_shared_group_states");

/** A snippet made from `rawSnippet` (its JSON form) in the group `groupId`, as an answer. */
export const addSnippet = (rawSnippet: string, groupId: string) => request("create_snippet", { rawSnippet, groupId });

// Sharing a group with an organisation of the cloud service.

export const cloudOrgs = () => request("cloud_list_orgs");

export const cloudOrgTeams = (orgId: string) => request("cloud_list_org_teams", { orgId });

export const shareGroup = (args: ArgsOf<"cloud_share_group">) => request("cloud_share_group", args);

// A snippet and its files.

export const getSnippet = (key: string) => request("get_snippet", { key });

export const setSnippetDescription = (key: string, description: string) => request("update_snippet_description", { key, description });

export const setSnippetPluginOptions = (args: ArgsOf<"update_snippet_plugin_options">) => request("update_snippet_plugin_options", args);

/** The files `fileKeys` names; with `omitContent`, their names and fields without their text. */
export const snippetFiles = (fileKeys: string[], omitContent = false) =>
  request("get_files_by_snippet", omitContent ? { fileKeys, omitContent } : { fileKeys });

export const getFile = (key: string) => request("get_file", { key });

export const updateFile = (key: string, file: SnippetFile) => request("update_file", { key, file });

export const createFile = (snippetKey: string, file: FileInput) => request("create_file", { snippetKey, file });

export const removeFile = (snippetKey: string, fileKey: string) => request("delete_file_from_snippet", { snippetKey, fileKey });

export const reorderFiles = (snippetKey: string, fileKeys: string[]) => request("reorder_snippet_files", { snippetKey, fileKeys });

export const copyFilesToClipboard = (snippetKey: string) => request("copy_snippet_files_to_clipboard", { snippetKey });

/** The snippet whose file already has `hotkey` (other than `excludeFileKey`), or null. */
export const hotkeyConflict = (hotkey: string, excludeFileKey: string) => request("check_snippet_hotkey_conflict", { hotkey, excludeFileKey });

/** Every abbreviation of the library, with the files that have it. */
export const triggers = () => request("get_triggers");

export const fileVersions = (fileKey: string, limit: number) => request("list_file_versions", { fileKey, limit });

export const saveFileVersion = (fileKey: string, content: string) =>
  request("create_file_version", { input: { fileKey, content, source: "manual" } });

// What a file's editor offers: the clipboard, images, applications, code.

export const clipboardText = () => request("plugin:clipboard-x|read_text");

export const pickImage = () => request("show_open_image_dialog");

export const uploadImage = (filePath: string, host: unknown) => request<{ url?: unknown }>("plugin:image-host|upload_image", { filePath, host });

export const downloadImage = (url: string, defaultName: string) => request("download_image", { url, defaultName });

export const installedApps = () => request<unknown[]>("plugin:applications|get_app_list");

export const appIcon = (path: string) => request<{ image_data?: unknown } | null>("plugin:applications|get_app_icon", { path });

export const runningApps = () => request("list_running_window_apps");

export const runFile = (args: ArgsOf<"run_file">) => request("run_file", args);

export const runCode = (args: ArgsOf<"plugin:code|run_code">) => request<unknown>("plugin:code|run_code", args);

export const saveCodeImage = (image: ArgsOf<"save_code_image">) => request("save_code_image", image);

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

// The window's own buttons.

export const showSettingsWindow = () => request("show_settings_window");
