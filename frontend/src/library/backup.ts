// The back-up document: the whole library (and optionally the clipboard
// history) as one JSON file the user keeps, and the reading of such a file
// back in. The store does the actual import (`import_data`); the page builds
// the document, recognises what a chosen file is and drives the commands.
import { NotAvailableError, emit, invoke } from "../bridge/bridge";
import type { ClipboardItemSent } from "../bridge/commands";

export type ClipboardChoice = "all" | "favorites" | "none";

export interface BackupKinds {
  snippets: boolean;
  clipboard: ClipboardChoice;
}

type Json = Record<string, unknown>;

/** A stored record as the data commands answer it; only the keys the walk needs are named. */
export interface GroupRecord extends Json {
  key: string;
  children: string[];
}
export interface SnippetRecord extends Json {
  key: string;
  files: string[];
}
export interface FileRecord extends Json {
  key: string;
}

export interface BackupDocument {
  version: "1.0";
  timestamp: string;
  kinds: BackupKinds;
  root_group?: GroupRecord;
  groups?: GroupRecord[];
  snippets?: SnippetRecord[];
  files?: FileRecord[];
  clipboardConfig?: Json;
  clipboardItems?: Json[];
}

/** Children shared through the cloud service are not part of the user's own library. */
export const isSharedKey = (key: string) => key.startsWith("shared_group_id_") || key.startsWith("shared_snippet_id_");

/**
 * Walks the tree from the root, depth first, in each group's order: the
 * groups reached and the snippets they hold. A key seen twice (a damaged
 * child list) is taken once, so a cycle cannot hang the export.
 */
export function walkLibrary(
  root: GroupRecord,
  groups: readonly GroupRecord[],
  snippets: readonly SnippetRecord[],
): { groups: GroupRecord[]; snippets: SnippetRecord[] } {
  const groupByKey = new Map(groups.map((g) => [g.key, g]));
  const snippetByKey = new Map(snippets.map((s) => [s.key, s]));
  const seen = new Set<string>([root.key]);
  const out = { groups: [] as GroupRecord[], snippets: [] as SnippetRecord[] };
  const walk = (group: GroupRecord) => {
    for (const key of group.children ?? []) {
      if (isSharedKey(key) || seen.has(key)) continue;
      seen.add(key);
      if (key.startsWith("snippet_id_")) {
        const snippet = snippetByKey.get(key);
        if (snippet) out.snippets.push(snippet);
      } else if (key.startsWith("group_id_")) {
        const child = groupByKey.get(key);
        if (child) {
          out.groups.push(child);
          walk(child);
        }
      }
    }
  };
  walk(root);
  return out;
}

const CLIPBOARD_PAGE = 500;

async function allClipboardItems(favoritesOnly: boolean): Promise<Json[]> {
  const items: Json[] = [];
  for (let offset = 0; ; offset += CLIPBOARD_PAGE) {
    const page = await invoke("get_clipboard_history", {
      limit: CLIPBOARD_PAGE,
      offset,
      group: null,
      favoritesOnly,
    });
    items.push(...page);
    if (page.length < CLIPBOARD_PAGE) return items;
  }
}

/** Builds the document from the store; rejects with the first failing command's error. */
export async function buildBackupDocument(kinds: BackupKinds, now = new Date()): Promise<BackupDocument> {
  const doc: BackupDocument = { version: "1.0", timestamp: now.toISOString(), kinds: { ...kinds } };
  if (kinds.snippets) {
    const root = await invoke("get_root_group");
    if (!root) throw new Error("the library has no root group");
    const [groups, snippets, files] = await Promise.all([
      invoke("get_groups"),
      invoke("get_snippets"),
      invoke("get_files"),
    ]);
    const walked = walkLibrary(root, groups, snippets);
    const fileByKey = new Map(files.map((f) => [f.key, f]));
    doc.root_group = root;
    doc.groups = walked.groups;
    doc.snippets = walked.snippets;
    doc.files = walked.snippets.flatMap((s) =>
      (s.files ?? []).map((key) => fileByKey.get(key)).filter((f) => f !== undefined),
    );
  }
  if (kinds.clipboard !== "none") {
    doc.clipboardConfig = await invoke("get_clipboard_config");
    doc.clipboardItems = await allClipboardItems(kinds.clipboard === "favorites");
  }
  return doc;
}

export function backupText(doc: BackupDocument): string {
  return JSON.stringify(doc, null, 2);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "tavrel-backup-YYYY-MM-DD-HHmmss.json" in local time. */
export function backupFileName(now = new Date()): string {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `tavrel-backup-${date}-${time}.json`;
}

/** What an imported back-up document asks for. */
export interface BackupPlan {
  library: boolean;
  clipboard: ClipboardChoice;
}

const hasLibrary = (doc: Json) =>
  doc.root_group !== undefined || doc.groups !== undefined || doc.snippets !== undefined || doc.files !== undefined;

/** Decides what to import from one of the program's own documents; null when nothing. */
export function backupPlan(doc: Json): BackupPlan | null {
  const items = Array.isArray(doc.clipboardItems);
  let plan: BackupPlan;
  const kinds = doc.kinds;
  if (typeof kinds === "object" && kinds !== null && !Array.isArray(kinds)) {
    const k = kinds as Json;
    const clipboard = k.clipboard === "all" || k.clipboard === "favorites" ? k.clipboard : "none";
    plan = { library: k.snippets === true && hasLibrary(doc), clipboard: items ? clipboard : "none" };
  } else if (typeof doc.kind === "string") {
    plan = {
      library: doc.kind === "snippets" && hasLibrary(doc),
      clipboard: !items ? "none" : doc.kind === "clipboardAll" ? "all" : doc.kind === "clipboardFavorites" ? "favorites" : "none",
    };
  } else {
    plan = { library: hasLibrary(doc), clipboard: items ? "all" : "none" };
  }
  return plan.library || plan.clipboard !== "none" ? plan : null;
}

export interface ImportStats {
  groups: number;
  snippets: number;
  files: number;
  clipboardItems: number;
}

/**
 * Imports a back-up document: the library through the store (merging, or
 * replacing it when `overwrite`), then the clipboard items one by one and
 * the clipboard settings. Rejects with the first failing command's error.
 */
export async function importBackup(text: string, plan: BackupPlan, overwrite: boolean): Promise<ImportStats> {
  const doc = JSON.parse(text) as Json;
  const stats: ImportStats = { groups: 0, snippets: 0, files: 0, clipboardItems: 0 };
  if (plan.library) {
    const answer = await invoke("import_data", { backupJson: text, overwrite });
    stats.groups = answer.groups;
    stats.snippets = answer.snippets;
    stats.files = answer.files;
  }
  if (plan.clipboard !== "none") {
    const items = (doc.clipboardItems as Json[]).filter((item) => plan.clipboard === "all" || item.favorite === true);
    if (overwrite) await invoke("clear_clipboard_history");
    for (const item of items) {
      // An item of the document as it came; the back end checks each one.
      await invoke("insert_clipboard_item", { item: item as ClipboardItemSent });
      stats.clipboardItems++;
    }
    if (typeof doc.clipboardConfig === "object" && doc.clipboardConfig !== null) {
      await invoke("set_clipboard_config", { config: doc.clipboardConfig });
    }
  }
  const imported = stats.snippets + stats.clipboardItems;
  await emit("snippets-imported", { source: "backup", success: imported, fail: 0, total: imported });
  return stats;
}

export type ExportReport =
  | { kind: "saved" }
  | { kind: "cancelled" }
  /** A command the export needs has no body in this build. */
  | { kind: "not-available"; command: string }
  /** `key` is the translation key of the message; `detail` the error text it shows. */
  | { kind: "error"; key: string; detail?: string };

/** Builds the document and offers it in a save dialog. */
export async function exportBackup(kinds: BackupKinds, now = new Date()): Promise<ExportReport> {
  if (!kinds.snippets && kinds.clipboard === "none") return { kind: "error", key: "dataManage.backupTypeRequired" };
  try {
    const doc = await buildBackupDocument(kinds, now);
    const saved = await invoke("save_file_dialog", {
      defaultName: backupFileName(now),
      content: backupText(doc),
      filterName: "JSON",
      extensions: ["json"],
    });
    return saved ? { kind: "saved" } : { kind: "cancelled" };
  } catch (error) {
    if (error instanceof NotAvailableError) return { kind: "not-available", command: error.command };
    return { kind: "error", key: "dataManage.exportFailed", detail: error instanceof Error ? error.message : String(error) };
  }
}
