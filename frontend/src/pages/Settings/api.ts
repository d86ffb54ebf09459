// What the settings window asks of the back end. Its pages and rows call
// these, never the bridge; the settings record itself is read and written
// through settings/GlobalConfig, which other windows share.
import { request, type AnswerOf, type Answer, type ArgList, type ArgsOf, type CommandName } from "../../bridge/bridge";
import type { Config } from "../../settings/configStore";

/** A command its caller names (a sync action, a test's step), with its arguments. */
export function runCommand<C extends CommandName>(command: C, ...args: ArgList<C>): Promise<Answer<AnswerOf<C>>> {
  return request(command, ...args);
}

// The settings record and the folders and applications it names.

/** Stores the whole record; a key left out is stored as its default. */
export const saveConfig = (config: Config) => request("set_config", { config });

export const pickFolder = () => request("pick_folder_dialog");

export const runningApps = () => request("list_running_window_apps");

export const setStartupConfig = (config: ArgsOf<"set_startup_config">["config"]) => request("set_startup_config", { config });

export const setCaretBounds = (maxWidth: number, maxHeight: number) => request("set_inline_search_caret_bounds", { maxWidth, maxHeight });

/** The keys that paste into each of `apps`, in their order. */
export const pasteKeys = (apps: string[]) => request("get_paste_keys", { apps });

export const setCaptureConfig = (config: ArgsOf<"set_capture_config">["config"]) => request("set_capture_config", { config });

export const checkForUpdate = () => request("check_for_update");

// The account: the cloud service, the code hosts, WebDAV and the sync.

export const cloudLoginStart = () => request("cloud_login_start");

export const cloudUser = () => request("get_cloud_user");

export const setCloudPersonalSync = (enabled: boolean, confirmed: boolean) => request("set_cloud_personal_sync", { enabled, confirmed });

export const unbindDevice = (deviceId: string) => request("cloud_unbind_device", { deviceId });

/** Opens the sign-in page of the code host `host` in a window of its own. */
export const openOAuth = (host: "github" | "gitee") => request(`open_${host}_oauth`);

/** Exchanges the code the host's sign-in page gave for the user's token. */
export const exchangeOAuthCode = (host: "github" | "gitee", code: string) => request(`exchange_${host}_code`, { code });

export const setWebDavConfig = (config: ArgsOf<"set_webdav_config">) => request("set_webdav_config", config);

export const testWebDav = () => request("test_webdav_connection");

export const restartAutoSync = () => request("restart_auto_sync");

export const allSnippets = () => request("get_snippets");

// The AI, voice and plug-in providers' checks, and publishing a plug-in.

export const aiModels = (args: ArgsOf<"list_ai_models">) => request("list_ai_models", args);

export const requestMicrophonePermission = () => request("request_microphone_permission");

export const runPluginBackend = (args: ArgsOf<"run_plugin_backend">) => request("run_plugin_backend", args);

export const publishPlugin = (args: ArgsOf<"plugin_npm_publish">) => request("plugin_npm_publish", args);

export const setPublishToken = (token: string) => request("plugin_npm_set_publish_token", { token });

export const npmRegistry = () => request("plugin_npm_get_registry");

export const setNpmRegistry = (registry: string) => request("plugin_npm_set_registry", { registry });
