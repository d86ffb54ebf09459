// The test library of the import tests with the commands of the main
// window's panes added: reads of a group's snippets (whole, or by keys) and
// of one file, the field writes, moves and deletes, as the real store
// answers them.
import { testLibrary, type TestLibrary } from "../../library/testLibrary";
import type { Handler } from "../../test/fakeBridge";
import { hasSubgroups, snippetCount, visibleRows } from "./GroupTree";
import { groupRows, groupsByKey, type Group } from "./library";

type Json = Record<string, unknown>;

export interface HomeLibrary extends TestLibrary {
  /** Hot keys already taken: text → conflict type. */
  takenHotkeys: Map<string, string>;
  emitted: { event: string; payload: unknown }[];
}

export function homeLibrary(): HomeLibrary {
  const lib = testLibrary() as HomeLibrary;
  lib.takenHotkeys = new Map();
  lib.emitted = [];
  let next = 1000;
  const group = (key: unknown) => (key === lib.root.key ? lib.root : lib.groups.get(key as string));
  const snippetsUnder = (key: string): Json[] => {
    const g = group(key);
    if (!g) return [];
    return (g.children as string[]).flatMap((k) => (lib.snippets.has(k) ? [lib.snippets.get(k)!] : snippetsUnder(k)));
  };
  /** Takes a record out of its group and puts it last in another. */
  const relink = (record: Json, key: string, target: string) => {
    const from = group(record.superKey)!;
    from.children = (from.children as string[]).filter((k) => k !== key);
    (group(target)!.children as string[]).push(key);
    record.superKey = target;
    return record;
  };
  const setter =
    (field: string, arg = field): Handler =>
    (args) => {
      const g = lib.groups.get(args.key as string);
      if (!g) return null;
      g[field] = args[arg];
      return g;
    };
  // A list's row as the back end answers it: the snippet, its first file's
  // abbreviation and the first line of that file's text.
  const listed = (snippet: Json): Json => {
    const file = lib.files.get(((snippet.files as string[] | undefined) ?? [])[0] ?? "");
    const text = String(file?.content ?? "");
    // Rich text's blocks each on a line of their own, as the back end's plain text has them.
    const blocks = text.replace(/<\/(p|div|h[1-6]|li)>|<br\s*\/?>/gi, "$&\n");
    const plain = file?.env === "rich" ? (new DOMParser().parseFromString(blocks, "text/html").body.textContent ?? "") : text;
    const line = plain.split("\n").map((l) => l.trim()).find((l) => l !== "") ?? "";
    return { ...snippet, abbr: String(file?.abbr ?? ""), preview: [...line].slice(0, 120).join("") };
  };
  const extra: Record<string, Handler> = {
    get_group_all_snippets: ({ key }) => snippetsUnder(key as string).map(listed),
    // Those that exist, in the order asked, as the store answers.
    get_snippets_by_keys: ({ keys }) => (keys as string[]).flatMap((k) => (lib.snippets.has(k) ? [listed(lib.snippets.get(k)!)] : [])),
    // The rows the whole library gives the tree, cut to `count`, each group
    // without its members.
    get_group_tree_head: ({ expanded, count }) => {
      const groups = [...lib.groups.values()] as unknown as Group[];
      const byKey = groupsByKey(groups);
      const shown = visibleRows(groupRows(lib.root as unknown as Group, groups, byKey), expanded as string[]);
      return {
        root: { ...lib.root, children: [] },
        rows: shown.slice(0, count as number).map(({ group, depth }) => ({
          group: { ...group, children: [] },
          depth,
          hasSubgroups: hasSubgroups(group, byKey),
          snippetCount: snippetCount(group, byKey),
        })),
        expected: shown.length,
      };
    },
    get_file: ({ key }) => structuredClone(lib.files.get(key as string) ?? null),
    update_file: ({ key, file }) => {
      lib.files.set(key as string, structuredClone(file as Json));
    },
    create_file: ({ snippetKey, file }) => {
      const made = { ...(file as Json), key: `file_id_${next++}`, superKey: snippetKey };
      lib.files.set(made.key, made);
      (lib.snippets.get(snippetKey as string)!.files as string[]).push(made.key);
      return made;
    },
    delete_file_from_snippet: ({ snippetKey, fileKey }) => {
      const s = lib.snippets.get(snippetKey as string)!;
      s.files = (s.files as string[]).filter((k) => k !== fileKey);
      lib.files.delete(fileKey as string);
    },
    reorder_snippet_files: ({ snippetKey, fileKeys }) => {
      lib.snippets.get(snippetKey as string)!.files = fileKeys;
    },
    update_snippet_description: ({ key, description }) => {
      const s = lib.snippets.get(key as string)!;
      s.description = description;
      return s;
    },
    check_snippet_hotkey_conflict: ({ hotkey }) => {
      const type = lib.takenHotkeys.get(hotkey as string);
      return type ? { conflict_type: type, hotkey } : null;
    },
    update_group_title: setter("title"),
    update_group_description: setter("description"),
    update_group_prefix: setter("prefix"),
    update_group_expand_in: setter("expandIn"),
    update_group_expand_when: setter("expandWhen"),
    update_group_sync_enabled: setter("syncEnabled"),
    update_group_trigger_keys: setter("triggerKeys"),
    update_group_enable_trigger_key: setter("enableNeedTriggerKey", "enableTriggerKey"),
    delete_group: ({ key }) => {
      const g = lib.groups.get(key as string)!;
      const parent = group(g.superKey)!;
      parent.children = (parent.children as string[]).filter((k) => k !== key);
      lib.groups.delete(key as string);
    },
    move_group: ({ key, targetGroupKey }) => relink(lib.groups.get(key as string)!, key as string, targetGroupKey as string),
    reorder_group_children: ({ groupKey, childrenKeys }) => {
      const g = group(groupKey)!;
      const others = (g.children as string[]).filter((k) => !(childrenKeys as string[]).includes(k));
      g.children = [...(childrenKeys as string[]), ...others];
    },
    copy_snippet: ({ key }) => {
      const s = lib.snippets.get(key as string)!;
      const copy = { ...s, key: `snippet_id_${next++}` };
      lib.snippets.set(copy.key, copy);
      (group(s.superKey)!.children as string[]).push(copy.key);
      return copy;
    },
    move_snippet: ({ key, targetGroupKey }) => relink(lib.snippets.get(key as string)!, key as string, targetGroupKey as string),
    delete_snippet: ({ key }) => {
      const s = lib.snippets.get(key as string)!;
      const from = group(s.superKey)!;
      from.children = (from.children as string[]).filter((k) => k !== key);
      lib.snippets.delete(key as string);
    },
    search_snippets: ({ keyword }) =>
      [...lib.snippets.values()].filter((s) => String(s.description).toLowerCase().includes(String(keyword).toLowerCase())),
    list_file_versions: () => [],
    "plugin:event|emit": ({ event, payload }) => {
      lib.emitted.push({ event: event as string, payload });
    },
  };
  for (const [cmd, body] of Object.entries(extra)) {
    lib.handlers[cmd] = (args) => {
      const error = lib.failing.get(cmd);
      if (error !== undefined) throw error;
      return body(args);
    };
  }
  return lib;
}
