// What the npm search asks of the back end: the registry's hits and
// details, the installed packages, and installing one as a plug-in
// snippet whose page then opens.
import { invoke, listen, request } from "../bridge/bridge";

export const npmAvailable = () => request("plugin_npm_check_env");

export const searchPackages = (keyword: string) => request("plugin_npm_search", { keyword, size: 20 });

export const packageDetails = (packageName: string) => request("plugin_npm_package_meta", { packageName });

export const weeklyDownloads = (packageName: string) => request("plugin_npm_downloads", { packageName, period: "last-week" });

export const installedPackages = () => request("plugin_npm_list");

/**
 * Installs the package (or its newest version) and makes the plug-in
 * snippet of it: the new snippet's key.
 */
export async function installPackage(packageName: string, update: boolean): Promise<string> {
  await (update ? invoke("plugin_npm_update", { packageName }) : invoke("plugin_npm_install", { packageName, isDev: false }));
  return invoke("plugin_npm_sync_to_snippet", { packageName });
}

/** Opens the plug-in's page in a window of its own. */
export const openPluginWindow = (snippetKey: string) => invoke("show_plugin_content_only", { snippetKey });

/** Calls `handler` whenever a page says the plug-ins changed (one installed or removed). */
export const onPluginsChanged = (handler: () => void) => listen("plugin-list-changed", handler);
