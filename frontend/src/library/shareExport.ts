// Sharing from the library: a pack built from stored snippets or a group,
// offered as a link to copy (when short enough) or as a file to save.
import { invoke } from "../bridge/bridge";
import {
  DEFAULT_GROUP_TITLE,
  SHARE_PACK_TYPE,
  canCopyLink,
  shareFileName,
  shareLink,
  validateSharePack,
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
  const snippet = await invoke("get_snippet", { key });
  if (!snippet) return null;
  const fileKeys = Array.isArray(snippet.files) ? (snippet.files as string[]) : [];
  const files = await invoke("get_files_by_snippet", { fileKeys });
  return shareSnippetOf(snippet, files);
}

/** A pack of the given snippets, in the given order; missing ones are left out. */
export async function buildSnippetPack(keys: readonly string[], now = new Date()): Promise<SharePack> {
  const snippets: ShareSnippet[] = [];
  for (const key of keys) {
    const entry = await readSnippet(key);
    if (entry) snippets.push(entry);
  }
  // A pack the receiver would refuse is refused here, with the same message.
  return validateSharePack({ type: SHARE_PACK_TYPE, version: 1, exportedAt: now.toISOString(), kind: "snippet", snippets });
}

/** A pack of one group with its snippets and subgroups, in the group's order. */
export async function buildGroupPack(groupKey: string, now = new Date()): Promise<SharePack> {
  const seen = new Set<string>();
  const read = async (key: string): Promise<ShareGroup> => {
    seen.add(key);
    const group = await invoke("get_group", { key });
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
  const group = await read(groupKey);
  return validateSharePack({ type: SHARE_PACK_TYPE, version: 1, exportedAt: now.toISOString(), kind: "group", group });
}

/** Copies the pack's link; a link over the limit is not copied (the pack can still be saved). */
export async function copyShareLink(pack: SharePack): Promise<"copied" | "too-long"> {
  const link = shareLink(pack);
  if (!canCopyLink(link)) return "too-long";
  await invoke("plugin:clipboard-x|write_text", { text: link });
  return "copied";
}

/** Offers the pack as a file; false when the user cancelled the dialog. */
export function saveSharePack(pack: SharePack, itemName: string): Promise<boolean> {
  return invoke("save_file_dialog", {
    defaultName: shareFileName(itemName),
    content: JSON.stringify(pack, null, 2),
    filterName: "JSON",
    extensions: ["json"],
  });
}
