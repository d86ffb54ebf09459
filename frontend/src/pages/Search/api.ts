// What the search window asks of the back end: its snippet search, running
// or copying a hit, the pinned snippets, the window itself, and its AI and
// plug-in tabs. The page's modules call these, never the bridge.
import { invoke, request } from "../../bridge/bridge";
import type { AiConversationSummary, AiMessageAttachment, SnippetWithFiles } from "../../bridge/commands";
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

export const setWindowHeight = (heightPx: number) => request("set_search_window_height", { heightPx });

export interface AiMessage {
  role: "user" | "assistant";
  content: string;
  attachments?: AiAttachment[];
}

export const getAiConversations = () => request("get_ai_conversations");

/** Asks the AI; the answer comes in "ai-chat-chunk" events carrying `requestId`. */
export const askAi = (messages: readonly AiMessage[], requestId: string) =>
  invoke("ai_chat_stream", {
    messages: messages.map((m) => ({ role: m.role, content: m.content, attachments: (m.attachments ?? []).map(({ path, mime, name }) => ({ path, mime, name })) })),
    requestId,
  });

/** An image a message carries, as the image store answered it. */
export type AiAttachment = AiMessageAttachment;
export type { AiConversationSummary };

export const createAiConversation = (title: string) => request("create_ai_conversation", { title });
export const renameAiConversation = (id: string, title: string) => request("update_ai_conversation_title", { id, title });
export const deleteAiConversation = (id: string) => request("delete_ai_conversation", { id });
export const clearAiConversation = (conversationId: string) => request("clear_ai_conversation_messages", { conversationId });
export const aiConversationMessages = (conversationId: string) => request("get_ai_conversation_messages", { conversationId });
export const storeAiMessage = (conversationId: string, message: AiMessage) =>
  request("add_ai_conversation_message", { conversationId, role: message.role, content: message.content, attachments: message.attachments ?? [] });

/** Stores an image the user picked (as a data URL) for a message to carry. */
export const saveAiImage = (dataUrl: string, name: string) => request("save_ai_image", { base64: dataUrl, name });

export interface AppEntry {
  name?: string;
  path?: string;
}

export const installedPlugins = () => request("plugin_npm_list");

export const listApps = () => request<AppEntry[]>("plugin:applications|get_app_list");

export const launchApp = (path: string) => invoke("plugin:applications|launch_app", { path });

/** Opens the installed plug-in `packageName` in the window's plug-in pane; false when no snippet holds it. */
export async function openInstalledPlugin(packageName: string): Promise<boolean> {
  const snippetKey = await invoke("plugin_npm_get_snippet_key_by_package", { packageName });
  if (!snippetKey) return false;
  await invoke("navigate_search_plugin_content", { snippetKey });
  return true;
}
