// What the plug-in runner asks of the back end: the snippet it runs and the
// npm package it came from, the run itself or an MCP tool's, the clipboard,
// and its pane or window.
import { invoke, request, type ArgsOf } from "../../bridge/bridge";

export const getSnippet = (key: string) => request("get_snippet", { key });

/** The installed npm package the snippet was made from, if any; lookups that fail count as none. */
export async function packageOfSnippet(snippetKey: string): Promise<string | null> {
  const installed = await request("plugin_npm_list");
  if (installed.kind !== "ok" || !Array.isArray(installed.value)) return null;
  for (const name of installed.value) {
    const key = await request("plugin_npm_get_snippet_key_by_package", { packageName: name });
    if (key.kind === "ok" && key.value === snippetKey) return name;
  }
  return null;
}

export const uninstallPackage = (packageName: string) => invoke("plugin_npm_uninstall", { packageName, isDev: false });

export const clipboardText = () => request("plugin:clipboard|read_clipboard_text");

export const copyText = (text: string) => invoke("plugin:clipboard-x|write_text", { text });

/** Runs the snippet's plug-in on `input` (none: the plug-in reads nothing). */
export function runPlugin(snippetKey: string, input: string): Promise<unknown> {
  const args: ArgsOf<"run_snippet_plugin"> = { snippetKey };
  if (input !== "") args.input = input;
  return invoke("run_snippet_plugin", args);
}

export const callMcpTool = (serverId: string | undefined, toolName: string) => invoke("invoke_mcp_tool", { serverId: serverId ?? "", toolName });

/** Leaves the plug-in: its pane in the search window, or its own window, which then hides. */
export async function closeRunner(mode: string): Promise<void> {
  await invoke(mode === "search" ? "clear_search_plugin_content" : "clear_plugin_content");
  if (mode === "window") await invoke("plugin:window|hide");
}
