// The older export, made of named collections of documents: the "snippets"
// collection holds one document per snippet (its tag names its group), the
// "group" collection lists group titles.
import { invoke } from "../bridge/bridge";
import { isObject, safeFileName } from "./sharePack";

type Json = Record<string, unknown>;

export interface CollectionsResult {
  created: number;
  failed: number;
  groupsCreated: number;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function collection(doc: Json, name: string): Json[] | null {
  const list = Array.isArray(doc.collections) ? doc.collections : [];
  const found = list.find((c) => isObject(c) && c.name === name);
  if (!isObject(found)) return null;
  return Array.isArray(found.docs) ? found.docs.filter(isObject) : [];
}

/** Refuses a document without a non-empty "snippets" collection. */
export function collectionSnippets(doc: Json): Json[] {
  const docs = collection(doc, "snippets");
  if (docs === null || docs.length === 0) throw new Error("no snippets collection");
  return docs;
}

/**
 * Imports the older export under the root. Missing groups are created once
 * by title; a document without a file name or content counts as failed.
 * Progress runs from 40 to 90 %.
 */
export async function importCollections(
  doc: Json,
  rootKey: string,
  personalTitle: string,
  onProgress: (percent: number) => void = () => {},
): Promise<CollectionsResult> {
  const docs = collectionSnippets(doc);
  const tagOf = (d: Json) => text(d.tag).trim() || personalTitle;
  const titles = new Set<string>();
  for (const g of collection(doc, "group") ?? []) {
    const first = Array.isArray(g.values) ? text(g.values[0]).trim() : "";
    if (first !== "") titles.add(first);
  }
  docs.forEach((d) => titles.add(tagOf(d)));

  const existing = await invoke("get_groups");
  const byTitle = new Map<string, string>();
  for (const g of existing) if (g.key !== rootKey && !byTitle.has(text(g.title))) byTitle.set(text(g.title), text(g.key));
  const result: CollectionsResult = { created: 0, failed: 0, groupsCreated: 0 };
  for (const title of titles) {
    if (byTitle.has(title)) continue;
    const group = await invoke("create_group", { title, superKey: rootKey });
    byTitle.set(title, text(group.key));
    result.groupsCreated++;
  }

  onProgress(40);
  for (const [i, d] of docs.entries()) {
    const filename = text(d.filename);
    const content = text(d.content);
    if (filename === "" && content === "") {
      result.failed++;
    } else {
      const rawSnippet = {
        description: filename,
        public: d.public === true,
        files: [{ filename: safeFileName(filename), content, env: text(d.env) || "plain", abbr: text(d.abbr) }],
      };
      try {
        await invoke("create_snippet", { rawSnippet: JSON.stringify(rawSnippet), groupId: byTitle.get(tagOf(d)) ?? rootKey });
        result.created++;
      } catch {
        result.failed++;
      }
    }
    onProgress(40 + Math.round((50 * (i + 1)) / docs.length));
  }
  return result;
}
