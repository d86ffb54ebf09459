// Share packs to and from the library: building a pack from stored records,
// and writing a decoded pack into a chosen group once the user confirmed it.
import { emit, invoke } from "../bridge/bridge";
import {
  DEFAULT_GROUP_TITLE,
  SHARE_PACK_TYPE,
  packSnippets,
  withOptionalFields,
  type ShareFile,
  type ShareGroup,
  type SharePack,
  type ShareSnippet,
} from "./sharePack";

type Json = Record<string, unknown>;

/** A stored file as a pack entry: name and content, the other fields only when set. */
export function shareFileOf(file: Json): ShareFile {
  return withOptionalFields(
    {
      filename: typeof file.filename === "string" ? file.filename : "",
      content: typeof file.content === "string" ? file.content : "",
    },
    file,
  );
}

export function shareSnippetOf(snippet: Json, files: readonly Json[]): ShareSnippet {
  const entry: ShareSnippet = {
    description: typeof snippet.description === "string" ? snippet.description : "",
    files: files.map(shareFileOf),
  };
  if (snippet.public === true) entry.public = true;
  if (typeof snippet.rawurl === "string" && snippet.rawurl !== "") entry.rawurl = snippet.rawurl;
  if (snippet.pluginMode === true) entry.pluginMode = true;
  return entry;
}

async function readSnippet(key: string): Promise<ShareSnippet | null> {
  const snippet = await invoke<Json | null>("get_snippet", { key });
  if (!snippet) return null;
  const fileKeys = Array.isArray(snippet.files) ? (snippet.files as string[]) : [];
  const files = await invoke<Json[]>("get_files_by_snippet", { fileKeys });
  return shareSnippetOf(snippet, files);
}

/** A pack of the given snippets, in the given order; missing ones are left out. */
export async function buildSnippetPack(keys: readonly string[], now = new Date()): Promise<SharePack> {
  const snippets: ShareSnippet[] = [];
  for (const key of keys) {
    const entry = await readSnippet(key);
    if (entry) snippets.push(entry);
  }
  return { type: SHARE_PACK_TYPE, version: 1, exportedAt: now.toISOString(), kind: "snippet", snippets };
}

/** A pack of one group with its snippets and subgroups, in the group's order. */
export async function buildGroupPack(groupKey: string, now = new Date()): Promise<SharePack> {
  const seen = new Set<string>();
  const read = async (key: string): Promise<ShareGroup> => {
    seen.add(key);
    const group = await invoke<Json | null>("get_group", { key });
    if (!group) throw new Error(`Not found: ${key}`);
    const entry: ShareGroup = {
      title: typeof group.title === "string" && group.title !== "" ? group.title : DEFAULT_GROUP_TITLE,
      snippets: [],
    };
    const children: ShareGroup[] = [];
    for (const child of Array.isArray(group.children) ? (group.children as string[]) : []) {
      if (seen.has(child)) continue;
      if (child.startsWith("snippet_id_")) {
        const snippet = await readSnippet(child);
        if (snippet) entry.snippets.push(snippet);
      } else if (child.startsWith("group_id_")) {
        children.push(await read(child));
      }
    }
    if (children.length > 0) entry.groups = children;
    return entry;
  };
  return { type: SHARE_PACK_TYPE, version: 1, exportedAt: now.toISOString(), kind: "group", group: await read(groupKey) };
}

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
    const stored = await invoke<{ key: string }>("create_snippet", {
      rawSnippet: JSON.stringify(rawSnippetOf(snippet)),
      groupId,
    });
    created++;
    if (snippet.pluginMode) await invoke("update_snippet_plugin_options", { key: stored.key, pluginMode: true });
  };
  const createGroup = async (group: ShareGroup, superKey: string) => {
    const stored = await invoke<{ key: string }>("create_group", { title: group.title, superKey });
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
