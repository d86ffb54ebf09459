// The snippet library as the main window reads it: the root group, every
// group, and the snippets of the chosen group.
import { request, type Answer } from "../../bridge/bridge";

export interface Group {
  key: string;
  superKey: string;
  title: string;
  children: string[];
  description?: string;
}

export interface Snippet {
  key: string;
  superKey: string;
  description: string;
  files: string[];
}

export interface TreeRow {
  group: Group;
  depth: number;
}

/**
 * The groups under the root in display order (the order of each parent's
 * `children`), depth first. Groups that no parent lists come last, so none
 * is hidden by a damaged list; a cycle ends where it repeats.
 */
export function groupRows(root: Group, groups: readonly Group[]): TreeRow[] {
  const byKey = new Map(groups.map((g) => [g.key, g]));
  const rows: TreeRow[] = [];
  const seen = new Set<string>([root.key]);
  const walk = (parent: Group, depth: number) => {
    for (const key of parent.children) {
      const group = byKey.get(key);
      if (!group || seen.has(key)) continue;
      seen.add(key);
      rows.push({ group, depth });
      walk(group, depth + 1);
    }
  };
  walk(root, 0);
  for (const group of groups) {
    if (!seen.has(group.key)) {
      seen.add(group.key);
      rows.push({ group, depth: 0 });
      walk(group, 1);
    }
  }
  return rows;
}

/** The root group and every group; the root is made when there is none yet. */
export async function loadGroups(): Promise<Answer<{ root: Group; groups: Group[] }>> {
  let root = await request<Group | null>("get_root_group");
  if (root.kind === "ok" && root.value === null) root = await request<Group>("create_root_group");
  if (root.kind !== "ok") return root;
  if (root.value === null) return { kind: "error", message: "the library has no root group" };
  const groups = await request<Group[]>("get_groups");
  if (groups.kind !== "ok") return groups;
  return {
    kind: "ok",
    value: { root: root.value, groups: groups.value.filter((g) => g.key !== root.value!.key) },
  };
}

export function loadSnippets(groupKey: string): Promise<Answer<Snippet[]>> {
  return request<Snippet[]>("get_group_all_snippets", { key: groupKey });
}
