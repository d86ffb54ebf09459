// Writing a decoded share pack into a chosen group once the user confirmed
// it, and what the confirmation shows about each snippet.
import { emit, invoke } from "../bridge/bridge";
import { packSnippets, type ShareGroup, type SharePack, type ShareSnippet } from "./sharePack";

type Json = Record<string, unknown>;

/** Languages the code runner executes; a snippet holding one can run programs once opened. */
const TEXT_LANGUAGES = new Set(["", "plain", "rich", "text", "markdown", "md"]);
const PLUGIN_MANIFESTS = new Set(["plugin.json", "plugin.meta.json"]);

export interface PackEntryReview {
  path: string[];
  description: string;
  files: number;
  plugin: boolean;
  code: boolean;
}

/**
 * What the confirmation shows for each snippet. Anything that is not plain
 * or rich text is flagged as code, so a language the list does not know is
 * flagged rather than passed silently.
 */
export function reviewPack(pack: SharePack): PackEntryReview[] {
  return packSnippets(pack).map(({ path, snippet }) => ({
    path,
    description: snippet.description,
    files: snippet.files.length,
    plugin: snippet.pluginMode === true || snippet.files.some((f) => PLUGIN_MANIFESTS.has(f.filename)),
    code: snippet.files.some((f) => !TEXT_LANGUAGES.has((f.env ?? "plain").toLowerCase())),
  }));
}

/** The record `create_snippet` takes as `rawSnippet`. */
export function rawSnippetOf(snippet: ShareSnippet): Json {
  const raw: Json = {
    description: snippet.description,
    public: snippet.public === true,
    files: snippet.files.map((f) => {
      const file: Json = { filename: f.filename, content: f.content, env: f.env ?? "plain", abbr: f.abbr ?? "" };
      if (f.abbrMatch !== undefined) file.abbrMatch = f.abbrMatch;
      if (f.language !== undefined) file.language = f.language;
      if (f.type !== undefined) file.type = f.type;
      if (f.expandIn !== undefined) file.expandIn = f.expandIn;
      return file;
    }),
  };
  if (snippet.rawurl !== undefined) raw.rawurl = snippet.rawurl;
  return raw;
}

export type ShareImportResult =
  | { status: "success"; created: number }
  | { status: "partial"; created: number; failed: number; error: string }
  | { status: "failure"; error: string };

/**
 * Writes a confirmed pack under `targetKey`. The first failure stops the
 * import; what was created stays and is reported.
 */
export async function importSharePack(pack: SharePack, targetKey: string): Promise<ShareImportResult> {
  let created = 0;
  const createSnippet = async (snippet: ShareSnippet, groupId: string) => {
    const stored = await invoke("create_snippet", {
      rawSnippet: JSON.stringify(rawSnippetOf(snippet)),
      groupId,
    });
    created++;
    if (snippet.pluginMode) await invoke("update_snippet_plugin_options", { key: stored.key, pluginMode: true });
  };
  const createGroup = async (group: ShareGroup, superKey: string) => {
    const stored = await invoke("create_group", { title: group.title, superKey });
    for (const snippet of group.snippets) await createSnippet(snippet, stored.key);
    for (const child of group.groups ?? []) await createGroup(child, stored.key);
  };
  let error: string | null = null;
  try {
    if (pack.kind === "group") await createGroup(pack.group, targetKey);
    else for (const snippet of pack.snippets) await createSnippet(snippet, targetKey);
  } catch (e) {
    error = (e as Error).message;
  }
  if (created > 0) await emit("snippets-imported", { source: "share-pack" });
  if (error === null) return { status: "success", created };
  if (created === 0) return { status: "failure", error };
  return { status: "partial", created, failed: packSnippets(pack).length - created, error };
}
