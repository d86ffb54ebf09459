// Whether a snippet runs as a plug-in, and which of its files is the entry,
// follow from its files: a snippet with a manifest file is a plug-in whose
// entry is the file the manifest's `main` names. The editor stores the two
// fields whenever the files change, so the runner never has to guess.
import type { Answer } from "../../../bridge/bridge";
import { getFile, getSnippet, setSnippetPluginOptions, snippetFiles } from "../api";
import type { SnippetRecord } from "../library";
import { MANIFEST_NAMES } from "./kinds";
import { parseManifest } from "./manifest";

export interface PluginOptions {
  pluginMode: boolean;
  /** Absent when the snippet is no plug-in: the stored entry is then cleared. */
  pluginEntry?: string;
}

const isManifest = (file: { filename: string }) => MANIFEST_NAMES.includes(file.filename);

/**
 * The fields for files in the snippet's order. `manifestText` is the
 * content of the first manifest file; a manifest that cannot be read, or
 * names no `main`, means "index.html".
 */
export function pluginOptionsOf(files: readonly { key: string; filename: string }[], manifestText: string | null): PluginOptions {
  if (!files.some(isManifest)) return { pluginMode: false };
  const parsed = manifestText === null ? null : parseManifest(manifestText);
  const named = parsed?.kind === "ok" ? parsed.manifest.main : undefined;
  const main = typeof named === "string" && named.trim() !== "" ? named : "index.html";
  const entry = files.find((f) => f.filename === main) ?? files.find((f) => !isManifest(f)) ?? files[0]!;
  return { pluginMode: true, pluginEntry: entry.key };
}

function same(snippet: SnippetRecord, wanted: PluginOptions): boolean {
  return (snippet.pluginMode === true) === wanted.pluginMode && (snippet.pluginEntry ?? undefined) === wanted.pluginEntry;
}

/**
 * Reads the stored snippet and its file names again and stores the plug-in
 * fields they call for. Answers the updated snippet, or null when the
 * stored fields were already right (nothing is written, so an unchanged
 * snippet is not marked for sync).
 */
export async function storePluginOptions(snippetKey: string): Promise<Answer<SnippetRecord | null>> {
  const snippet = await getSnippet(snippetKey);
  if (snippet.kind !== "ok" || snippet.value === null) return snippet.kind === "ok" ? { kind: "ok", value: null } : snippet;
  // Only the names decide, apart from the one manifest: contents stay behind.
  const listed = await snippetFiles(snippet.value.files, true);
  if (listed.kind !== "ok") return listed;
  const byKey = new Map(listed.value.map((f) => [f.key, f]));
  const files = snippet.value.files.map((k) => byKey.get(k)).filter((f) => f !== undefined);
  const manifest = files.find(isManifest);
  let manifestText: string | null = null;
  if (manifest) {
    const read = await getFile(manifest.key);
    if (read.kind !== "ok") return read;
    manifestText = read.value?.content ?? null;
  }
  const wanted = pluginOptionsOf(files, manifestText);
  if (same(snippet.value, wanted)) return { kind: "ok", value: null };
  return setSnippetPluginOptions({ key: snippetKey, ...wanted });
}
