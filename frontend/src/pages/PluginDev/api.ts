// What the plug-in authoring page asks of the back end: the guide, a folder
// from the desktop's dialog, and the folder made into a plug-in snippet.
import { request } from "../../bridge/bridge";

export type ImportKind = "copy" | "devlink";

/** Copying stores the folder's files in the library; a link reads them from the folder each time. */
export const IMPORT_COMMANDS = {
  copy: "import_plugin_from_directory",
  devlink: "import_plugin_from_directory_as_devlink",
} as const satisfies Readonly<Record<ImportKind, string>>;

export const authoringGuide = (lang: string) => request("get_plugin_spec_doc", { lang });

export const pickFolder = () => request("pick_folder_dialog");

/** The folder at `path` made into a plug-in snippet; the answer names it. */
export const importFolder = (kind: ImportKind, path: string) => request(IMPORT_COMMANDS[kind], { path });
