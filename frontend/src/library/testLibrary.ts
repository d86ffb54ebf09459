// A small library store behind the fake bridge for the export and import
// tests: groups, snippets and files keyed as the real store keys them, the
// clipboard history, and the write commands the importers use.
import type { Handler } from "../test/fakeBridge";

type Json = Record<string, unknown>;

export interface TestLibrary {
  root: Json;
  groups: Map<string, Json>;
  snippets: Map<string, Json>;
  files: Map<string, Json>;
  clipboard: Json[];
  clipboardConfig: Json;
  handlers: Record<string, Handler>;
  /** Commands made to fail: name → error text. */
  failing: Map<string, string>;
}

export function testLibrary(): TestLibrary {
  let next = 1;
  const lib: TestLibrary = {
    root: { key: "group_root_id_1", superKey: "", title: "root", children: [] },
    groups: new Map(),
    snippets: new Map(),
    files: new Map(),
    clipboard: [],
    clipboardConfig: { enabled: true, maxSize: 0 },
    failing: new Map(),
    handlers: {},
  };
  const parentOf = (key: string) => (key === lib.root.key ? lib.root : lib.groups.get(key));
  const guard = (cmd: string) => {
    const error = lib.failing.get(cmd);
    if (error !== undefined) throw error;
  };
  const createGroup = (title: string, superKey: string) => {
    const group = { key: `group_id_${next++}`, superKey, title, children: [] as string[] };
    lib.groups.set(group.key, group);
    (parentOf(superKey)!.children as string[]).push(group.key);
    return group;
  };
  const createSnippet = (raw: Json, groupId: string) => {
    const key = `snippet_id_${next++}`;
    const fileKeys = (raw.files as Json[]).map((f) => {
      const file = { ...f, key: `file_id_${next++}`, superKey: key };
      lib.files.set(file.key, file);
      return file.key;
    });
    const snippet = { ...raw, key, superKey: groupId, files: fileKeys, pluginMode: false };
    lib.snippets.set(key, snippet);
    (parentOf(groupId)!.children as string[]).push(key);
    return snippet;
  };
  const wrap = (cmd: string, body: Handler): Handler => (args) => {
    guard(cmd);
    return body(args);
  };
  const raw: Record<string, Handler> = {
    get_root_group: () => lib.root,
    // As the store lists them: the root last.
    get_groups: () => [...lib.groups.values(), lib.root],
    get_group: ({ key }) => parentOf(key as string) ?? null,
    get_snippets: () => [...lib.snippets.values()],
    get_snippet: ({ key }) => lib.snippets.get(key as string) ?? null,
    get_files: () => [...lib.files.values()],
    get_files_by_snippet: ({ fileKeys, omitContent }) =>
      (fileKeys as string[]).flatMap((k) => {
        const file = lib.files.get(k);
        return file ? [omitContent === true ? { ...file, content: "" } : file] : [];
      }),
    create_group: ({ title, superKey }) => createGroup(title as string, superKey as string),
    create_snippet: ({ rawSnippet, groupId }) => createSnippet(JSON.parse(rawSnippet as string), groupId as string),
    update_snippet_plugin_options: ({ key, pluginMode, pluginEntry }) => {
      // An absent value clears the field, as the store does.
      const snippet = lib.snippets.get(key as string)!;
      snippet.pluginMode = pluginMode ?? null;
      snippet.pluginEntry = pluginEntry ?? null;
      return snippet;
    },
    import_data: ({ backupJson, overwrite }) => {
      const doc = JSON.parse(backupJson as string) as Json;
      if (overwrite) {
        lib.groups.clear();
        lib.snippets.clear();
        lib.files.clear();
      }
      lib.root = { ...lib.root, children: [...((doc.root_group as Json).children as string[])] };
      for (const g of doc.groups as Json[]) lib.groups.set(g.key as string, g);
      for (const s of doc.snippets as Json[]) lib.snippets.set(s.key as string, s);
      for (const f of doc.files as Json[]) lib.files.set(f.key as string, f);
      return { groups: lib.groups.size, snippets: lib.snippets.size, files: lib.files.size, clipboardItems: 0 };
    },
    get_clipboard_config: () => lib.clipboardConfig,
    set_clipboard_config: ({ config }) => {
      lib.clipboardConfig = config as Json;
    },
    get_clipboard_history: ({ limit, offset, favoritesOnly }) =>
      lib.clipboard
        .filter((item) => !favoritesOnly || item.favorite === true)
        .slice(offset as number, (offset as number) + (limit as number)),
    clear_clipboard_history: () => {
      lib.clipboard = [];
    },
    insert_clipboard_item: ({ item }) => {
      lib.clipboard.push(item as Json);
    },
    "plugin:event|emit": () => null,
  };
  for (const [cmd, body] of Object.entries(raw)) lib.handlers[cmd] = wrap(cmd, body);
  return lib;
}

/** Adds a group and a snippet with one file, as the main window would. */
export function seed(lib: TestLibrary, title: string, superKey: string, snippets: Json[]): string {
  const group = lib.handlers.create_group!({ title, superKey }) as Json;
  for (const snippet of snippets) {
    lib.handlers.create_snippet!({ rawSnippet: JSON.stringify(snippet), groupId: group.key });
  }
  return group.key as string;
}
