// What the search window asks of the back end: its snippet search, running
// or copying a hit, the pinned snippets, the window itself, and its
// plug-in tab (the AI tab's chat has its own, in ai/). The page's modules
// call these, never the bridge.
import { invoke, request } from "../../bridge/bridge";
import type { SnippetWithFiles } from "../../bridge/commands";
import { SEARCH_FILTER } from "./searchPanel";

/** The hits of `keyword`: all of them, or the window of the start list asked for. */
export const searchSnippets = (keyword: string, window: { offset?: number; limit?: number } = {}): Promise<SnippetWithFiles[]> =>
  invoke("search_snippets_with_files", { keyword, filter: SEARCH_FILTER, ...window });

export const getSnippet = (key: string) => request("get_snippet", { key });

/** A hit's file expanded where the user was (the window closing), or only copied. */
export const runFile = (fileKey: string, copyOnly: boolean) => invoke(copyOnly ? "run_copy_only" : "run_and_toggle_search_window", { fileKey });

/** A plug-in snippet opened in the window's plug-in pane. */
export const showPlugin = (snippetKey: string) => invoke("show_plugin_window", { snippetKey });

export const setPinnedKeys = (keys: string[]) => invoke("set_search_pinned_keys", { keys });

export const leavePluginPage = () => invoke("clear_search_plugin_content");

export const hideWindow = () => invoke("hide_search_window");

/** Tells the back end an Enter expanded nothing: the keys held from its press go back. */
export const searchEnterUnused = () => invoke("search_enter_unused");

/** Tells the back end the search field, emptied for the opening numbered `opening`, has the keys. */
export const searchFieldReady = (opening: number) => invoke("search_field_ready", { opening });

export const setWindowHeight = (heightPx: number) => request("set_search_window_height", { heightPx });

export interface AppEntry {
  name?: string;
  path?: string;
}

export const installedPlugins = () => request("plugin_npm_list");

export const listApps = () => request<AppEntry[]>("plugin:applications|get_app_list");

export const launchApp = (path: string) => invoke("plugin:applications|launch_app", { path });

/** Shows the plug-in snippet `snippetKey` in the window's plug-in pane. */
export const openPluginInPane = (snippetKey: string) => invoke("navigate_search_plugin_content", { snippetKey });

/** Opens the installed plug-in `packageName` in the window's plug-in pane; false when no snippet holds it. */
export async function openInstalledPlugin(packageName: string): Promise<boolean> {
  const snippetKey = await invoke("plugin_npm_get_snippet_key_by_package", { packageName });
  if (!snippetKey) return false;
  await openPluginInPane(snippetKey);
  return true;
}
