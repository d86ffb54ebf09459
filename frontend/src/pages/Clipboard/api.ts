// What the clipboard window asks of the back end: the history's pages and
// its changes, the window's settings and state, and where an entry goes
// (a pin, the AI). The page and its history call these, never the bridge;
// the paste itself is the panels' (panels/clipboardPaste.ts).
import { invoke, request } from "../../bridge/bridge";
import type { ClipboardItem } from "../../bridge/commands";

/** One page of the history, newest first: of a group and the favourites, or the store's search for `query`. */
export function historyPage(
  view: { group: string | null; favoritesOnly: boolean; query: string },
  offset: number,
  limit: number,
): Promise<ClipboardItem[]> {
  const { group, favoritesOnly } = view;
  const query = view.query.trim();
  return query === ""
    ? invoke("get_clipboard_history", { limit, offset, group, favoritesOnly })
    : invoke("search_clipboard_history", { query, limit, offset });
}

export const deleteItem = (id: string) => invoke("delete_clipboard_item", { id });

export const setFavorite = (id: string, favorite: boolean) => invoke("update_clipboard_item", { id, favorite });

/** An edited text: what is pasted and what is searched become `value`. */
export const saveText = (id: string, value: string) => invoke("update_clipboard_item", { id, value, search: value });

export const clearHistory = () => invoke("clear_clipboard_history");

export const getSettings = () => request("get_clipboard_config");

/** Tells the back end the search field, emptied for the opening numbered `opening`, has the keys. */
export const searchReady = (opening: number) => invoke("clipboard_search_ready", { opening });

/** Tells the back end an Enter pasted nothing: the keys held from its press go back. */
export const enterUnused = () => invoke("clipboard_enter_unused");

/** While an entry is edited the window stays open when it loses the focus. */
export const setEditing = (editing: boolean) => request("set_clipboard_editing", { editing });

export const hideWindow = () => invoke("hide_clipboard_window");

export const showSettingsWindow = () => invoke("show_settings_window");

export const askAi = (text: string) => invoke("open_ai_with_prompt", { text });

/** A picture pinned over the desktop at `at`, as large as it is. */
export const pinImage = (image: { path: string; width: number; height: number }, at: { x: number; y: number }) =>
  invoke("create_pin_window", { imagePath: image.path, width: image.width, height: image.height, x: at.x, y: at.y, originalPath: null });

export const pinText = (text: string, at: { x: number; y: number }) => invoke("create_text_pin_window", { text, regionX: at.x, regionY: at.y });
