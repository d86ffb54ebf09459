// The group tree: groups in their parents' order, collapsible, one or more
// selected (Control or Command adds to the choice), and the form that makes
// a new group.
import { useState, type FormEvent } from "react";
import { request } from "../../bridge/bridge";
import { useT } from "../../i18n/i18n";
import { groupRows, type Group, type GroupRecord, type TreeRow } from "./library";
import { useReport } from "./notice";

/** The rows a person sees: those whose every ancestor is expanded. */
export function visibleRows(rows: readonly TreeRow[], expanded: readonly string[]): TreeRow[] {
  const open = new Set(expanded);
  const shown: TreeRow[] = [];
  let hideBelow = Infinity;
  for (const row of rows) {
    if (row.depth > hideBelow) continue;
    hideBelow = Infinity;
    shown.push(row);
    if (!open.has(row.group.key)) hideBelow = row.depth;
  }
  return shown;
}

export function hasSubgroups(group: Group, byKey: ReadonlyMap<string, Group>): boolean {
  return group.children.some((k) => byKey.has(k));
}

interface TreeProps {
  root: Group;
  groups: readonly GroupRecord[];
  selected: readonly string[];
  expanded: readonly string[];
  onSelect: (key: string, add: boolean) => void;
  onToggle: (key: string) => void;
  onCreated: (group: Group) => void;
}

export function GroupTree({ root, groups, selected, expanded, onSelect, onToggle, onCreated }: TreeProps) {
  const t = useT();
  const report = useReport();
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const [parent, setParent] = useState(root.key);
  const [busy, setBusy] = useState(false);
  const all = groupRows(root, groups);
  const byKey = new Map<string, Group>(groups.map((g) => [g.key, g]));
  const rows = visibleRows(all, expanded);

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const name = title.trim();
    if (name === "" || busy) return;
    setBusy(true);
    const made = await request("create_group", { title: name, superKey: parent });
    setBusy(false);
    if (!report(made) || made.kind !== "ok") return;
    setTitle("");
    setCreating(false);
    onCreated(made.value);
  };

  return (
    <div className="tvl-group-tree">
      <div className="tvl-toolbar" role="toolbar" aria-label={t("home.group.actions")}>
        <button type="button" onClick={() => setCreating((v) => !v)} aria-expanded={creating}>
          {t("home.group.new")}
        </button>
      </div>
      {creating && (
        <form className="tvl-inline-form" onSubmit={create} aria-label={t("home.group.new")}>
          <label>
            {t("home.group.name")}
            <input
              type="text"
              autoFocus
              aria-label={t("home.group.name")}
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              onKeyDown={(e) => e.key === "Escape" && setCreating(false)}
            />
          </label>
          <label>
            {t("home.group.placeIn")}
            <select aria-label={t("home.group.placeIn")} value={parent} onChange={(e) => setParent(e.target.value)}>
              <option value={root.key}>{t("share.import.root")}</option>
              {all.map(({ group, depth }) => (
                <option key={group.key} value={group.key}>
                  {"\u00a0".repeat(depth * 2) + group.title}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" disabled={busy || title.trim() === ""}>
            {t("home.group.create")}
          </button>
          <button type="button" onClick={() => setCreating(false)}>
            {t("home.cancel")}
          </button>
        </form>
      )}
      {rows.length === 0 ? (
        <p className="tvl-empty">{t("snippetList.noGroups")}</p>
      ) : (
        <ul className="tvl-tree" role="tree" aria-label={t("snippetList.groups")} aria-multiselectable="true">
          {rows.map(({ group, depth }) => {
            const open = expanded.includes(group.key);
            const parentOf = hasSubgroups(group, byKey);
            return (
              <li
                key={group.key}
                role="treeitem"
                aria-level={depth + 1}
                aria-selected={selected.includes(group.key)}
                aria-expanded={parentOf ? open : undefined}
                className="tvl-tree-row"
                style={{ paddingLeft: 4 + depth * 16 }}
              >
                {parentOf ? (
                  <button
                    type="button"
                    className="tvl-twisty"
                    aria-label={t(open ? "home.group.collapse" : "home.group.expand", { title: group.title })}
                    onClick={() => onToggle(group.key)}
                  >
                    {open ? "▾" : "▸"}
                  </button>
                ) : (
                  <span className="tvl-twisty" aria-hidden="true" />
                )}
                <button
                  type="button"
                  className="tvl-row"
                  data-group-key={group.key}
                  onClick={(e) => onSelect(group.key, e.ctrlKey || e.metaKey)}
                  onKeyDown={(e) => {
                    if (parentOf && ((e.key === "ArrowRight" && !open) || (e.key === "ArrowLeft" && open))) {
                      e.preventDefault();
                      onToggle(group.key);
                    }
                  }}
                >
                  {group.title || t("home.group.untitled")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
