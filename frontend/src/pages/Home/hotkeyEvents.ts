// The global hot keys that reach the main window: a new snippet from the
// clipboard's text, a new empty snippet, and the snippet last expanded. Each
// is passed on as a bus message for the panes that open it.
import { listen } from "../../bridge/bridge";
import { dispatch } from "../../bus/bus";
import { clipboardText, getFile, getSnippet } from "./api";
import type { SnippetFile } from "./library";

/** What a hot key could not do: the translation key of its warning. */
export type Refusal = { warn: string };

export async function createFromClipboard(): Promise<Refusal | null> {
  const text = await clipboardText();
  if (text.kind !== "ok") return { warn: "创建失败" };
  if (typeof text.value !== "string" || text.value.trim() === "") return { warn: "剪贴板为空" };
  dispatch({ channel: "hotkeyEvent", type: "createFromClipboard", payload: { content: text.value } });
  return null;
}

export function createSnippet(): null {
  dispatch({ channel: "snippet", type: "createSnippet" });
  return null;
}

export interface EditRequest {
  snippetKey?: string | null;
  fileKey?: string | null;
}

export async function editSnippet(request_: EditRequest | null): Promise<Refusal | null> {
  const snippetKey = request_?.snippetKey;
  if (!snippetKey) return { warn: "暂无上次展开的片段" };
  const snippet = await getSnippet(snippetKey);
  if (snippet.kind !== "ok") return { warn: "加载片段失败" };
  if (snippet.value === null) return { warn: "片段不存在或已删除" };
  const fileKey = request_?.fileKey && snippet.value.files.includes(request_.fileKey) ? request_.fileKey : (snippet.value.files[0] ?? null);
  let file: SnippetFile | null = null;
  if (fileKey !== null) {
    const read = await getFile(fileKey);
    if (read.kind !== "ok") return { warn: "加载片段失败" };
    file = read.value;
  }
  dispatch({ channel: "hotkeyEvent", type: "editSnippet", payload: { snippet: snippet.value, file, fileKey } });
  return null;
}

/** Listens to the three events; `warn` shows a refusal. Returns the unsubscribe. */
export function watchHotkeyEvents(warn: (key: string) => void): () => void {
  const shown = (work: Promise<Refusal | null>) =>
    void work.then(
      (refusal) => refusal && warn(refusal.warn),
      () => warn("创建失败"),
    );
  const stops = [
    listen("create-from-clipboard", () => shown(createFromClipboard())),
    listen("create-snippet", () => shown(Promise.resolve(createSnippet()))),
    listen<EditRequest | null>("edit-snippet", (payload) =>
      void editSnippet(payload).then(
        (refusal) => refusal && warn(refusal.warn),
        () => warn("加载片段失败"),
      ),
    ),
  ];
  return () => stops.forEach((stop) => stop());
}
