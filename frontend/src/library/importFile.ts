// One file the user chose to import, from recognition to the report the
// data-management page shows. Share packs are only decoded here: the page
// opens the confirmation with them, and nothing is written before that.
import { NotAvailableError, emit, invoke } from "../bridge/bridge";
import { importBackup, type ImportStats } from "./backup";
import { importCollections, type CollectionsResult } from "./collections";
import { recogniseImport } from "./recognise";
import type { SharePack } from "./sharePack";
import { readExport, storeConverted, type TextExpanderResult } from "./textexpander/importer";

export interface ChosenFile {
  name: string;
  text: string;
  /** Size in bytes, as the file system reports it. */
  size: number;
}

export type ImportReport =
  /** `key` is the translation key of the message; `detail` the error text it shows. */
  | { kind: "error"; key: string; detail?: string }
  | { kind: "cancelled" }
  /** A command the import needs has no body in this build. */
  | { kind: "not-available"; command: string }
  | { kind: "share-pack"; pack: SharePack }
  | { kind: "textexpander"; result: TextExpanderResult }
  | { kind: "backup"; stats: ImportStats }
  | { kind: "collections"; result: CollectionsResult };

export interface ImportChoices {
  /** Asked before the library is imported: true replaces it, false merges, null cancels. */
  overwrite: () => Promise<boolean | null>;
  /** The translated name of the default group of the older export. */
  personalTitle: string;
  onProgress?: (percent: number) => void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function rootKey(): Promise<string> {
  const root = await invoke("get_root_group");
  if (root) return root.key;
  return invoke("create_root_group");
}

/** What other windows are told of an import: how many snippets came in, failed, and were tried. */
function importedEvent(source: string, result: { created: number; failed: number }) {
  return { source, success: result.created, fail: result.failed, total: result.created + result.failed };
}

export async function importFile(file: ChosenFile, choices: ImportChoices): Promise<ImportReport> {
  const found = recogniseImport(file.name, file.text, file.size);
  const progress = choices.onProgress ?? (() => {});
  try {
    switch (found.kind) {
      case "too-large":
        return { kind: "error", key: "dataManage.teImportTooLarge" };
      case "invalid":
        return { kind: "error", key: "dataManage.invalidFormat" };
      case "share-pack-error":
        return { kind: "error", key: "share.import.invalid", detail: found.message };
      case "share-pack":
        return { kind: "share-pack", pack: found.pack };
      case "textexpander": {
        const snippets = readExport(file.name, file.text);
        if (snippets.length === 0) return { kind: "error", key: "dataManage.teImportUnrecognized" };
        const total = snippets.length;
        const result = await storeConverted(snippets, await rootKey(), (done) => progress(Math.round((100 * done) / total)));
        if (result.created > 0) await emit("snippets-imported", importedEvent("textexpander", result));
        return { kind: "textexpander", result };
      }
      case "collections": {
        let result: CollectionsResult;
        try {
          result = await importCollections(found.doc, await rootKey(), choices.personalTitle, progress);
        } catch (error) {
          if (messageOf(error) === "no snippets collection") return { kind: "error", key: "dataManage.invalidFormat" };
          throw error;
        }
        if (result.created > 0) await emit("snippets-imported", importedEvent("collections", result));
        return { kind: "collections", result };
      }
      case "backup": {
        const overwrite = found.plan.library ? await choices.overwrite() : false;
        if (overwrite === null) return { kind: "cancelled" };
        return { kind: "backup", stats: await importBackup(file.text, found.plan, overwrite) };
      }
    }
  } catch (error) {
    if (error instanceof NotAvailableError) return { kind: "not-available", command: error.command };
    return { kind: "error", key: "dataManage.importFailed", detail: messageOf(error) };
  }
}
