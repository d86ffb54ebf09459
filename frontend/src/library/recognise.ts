// What a file the user chose to import is: one of our own documents (a
// back-up, a share pack, the older collection export) or the other
// expander's export. Nothing is written here; the page acts on the answer.
import { backupPlan, type BackupPlan } from "./backup";
import { csvEntries } from "./textexpander/parse";
import { SharePackError, isObject, parseSharePackJson, type SharePack } from "./sharePack";

export const MAX_IMPORT_BYTES = 8_388_608;

export type Recognised =
  | { kind: "too-large" }
  | { kind: "invalid" }
  | { kind: "textexpander" }
  | { kind: "share-pack"; pack: SharePack }
  | { kind: "share-pack-error"; message: string }
  | { kind: "collections"; doc: Record<string, unknown> }
  | { kind: "backup"; plan: BackupPlan };

type Json = Record<string, unknown>;

/** Our own documents, which are never read as the other expander's export. */
function isOwnDocument(doc: Json): boolean {
  const files = doc.files;
  return (
    doc.type === "tavrel-share-pack" ||
    doc.root_group !== undefined ||
    Array.isArray(doc.collections) ||
    Array.isArray(doc.clipboardItems) ||
    isObject(doc.kinds) ||
    (Array.isArray(files) && isObject(files[0]) && files[0].key !== undefined)
  );
}

const mentionsTextExpander = (value: unknown) => typeof value === "string" && /textexpander/i.test(value);

function isTextExpanderJson(doc: unknown): boolean {
  if (Array.isArray(doc)) return isObject(doc[0]) && doc[0].abbreviation !== undefined;
  if (!isObject(doc) || isOwnDocument(doc)) return false;
  if (mentionsTextExpander(doc.generator) || mentionsTextExpander(doc.app)) return true;
  const snippets = doc.snippets;
  return Array.isArray(snippets) && isObject(snippets[0]) && snippets[0].abbreviation !== undefined;
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** `size` is the file's size in bytes. */
export function recogniseImport(fileName: string, text: string, size: number): Recognised {
  if (size > MAX_IMPORT_BYTES) return { kind: "too-large" };
  const name = fileName.toLowerCase();
  if (name.endsWith(".csv") || name.endsWith(".textexpander")) return { kind: "textexpander" };
  if (text.includes("<plist") && text.includes("abbreviation")) return { kind: "textexpander" };
  const json = parseJson(text);
  // A one-line JSON document also splits into comma-separated cells; text
  // that is valid JSON is read as JSON, never as CSV rows.
  if (!json.ok) return csvEntries(text) !== null ? { kind: "textexpander" } : { kind: "invalid" };
  const doc = json.value;
  if (isTextExpanderJson(doc)) return { kind: "textexpander" };
  if (!isObject(doc)) return { kind: "invalid" };
  if (doc.type === "tavrel-share-pack") {
    try {
      return { kind: "share-pack", pack: parseSharePackJson(text) };
    } catch (error) {
      if (error instanceof SharePackError) return { kind: "share-pack-error", message: error.message };
      throw error;
    }
  }
  if (Array.isArray(doc.collections)) return { kind: "collections", doc };
  const plan = backupPlan(doc);
  return plan ? { kind: "backup", plan } : { kind: "invalid" };
}
