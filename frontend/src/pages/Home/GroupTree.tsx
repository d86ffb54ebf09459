// The group tree: groups in their parents' order, collapsible, one or more
// selected (Control or Command adds to the choice), drawn as a virtual list
// so a library of a hundred thousand groups scrolls as smoothly as one of
// ten; rows take dropped snippets and groups (libraryDrag), and the form
// that makes a new group. Groups shared with the user through the cloud
// come after the user's own, marked as shared, with the user's access.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { ChevronDown, ChevronRight, Folder, FolderOpen, FolderPlus, Users } from "lucide-react";
import { useT } from "../../i18n/i18n";
import { markStep } from "../../perf/timeline";
import { createGroup } from "./api";
import { isSharedKey, treeBuild, wholeTree, type Group, type GroupRecord, type HeadRow, type TreeHead, type TreeRow, type WholeTree } from "./library";
import { stepOverRows, useDragSource, useDragState, useDropTarget } from "./libraryDrag";
import { useReport } from "./notice";
import { ROW_HEIGHT, steppedIndex, useRowWindow } from "./rowWindow";
import { runInSlices } from "./slices";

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

/** The keys of the groups a tree knows. */
export interface GroupKeys {
  has(key: string): boolean;
}

export function hasSubgroups(group: Group, byKey: GroupKeys): boolean {
  return group.children.some((k) => byKey.has(k));
}

/** How many snippets a group holds itself (its children that are no groups). */
export function snippetCount(group: Group, byKey: GroupKeys): number {
  return group.children.reduce((n, k) => (byKey.has(k) ? n : n + 1), 0);
}

/**
 * Where the tree keys move from the row at `index` of `rows`: up, down, the
 * ends and a page as in a list; Left to the parent row of one that is
 * collapsed or has no sub-groups, Right to the first sub-group of one that
 * is open. The toggles (Right on a closed parent, Left on an open one) are
 * the caller's.
 */
export function treeStep(key: string, index: number, rows: readonly TreeRow[], page: number): number | null {
  const row = rows[index];
  if (key === "ArrowLeft") {
    if (!row) return null;
    for (let i = index - 1; i >= 0; i--) if (rows[i]!.depth < row.depth) return i;
    return null;
  }
  if (key === "ArrowRight") {
    const next = rows[index + 1];
    return row && next && next.depth > row.depth ? index + 1 : null;
  }
  return steppedIndex(key, index, rows.length, page);
}

/** Libraries of more groups than this are taken in slices between frames; smaller ones at once. */
export const BUILT_AT_ONCE = 5_000;

/**
 * The whole tree of `groups`: a small library's built as it is drawn, a
 * large one's in slices between frames (built at once, a hundred thousand
 * groups held the page for a good part of a second just as a person began
 * to use it). Until a large library's tree is built, the last tree shown
 * stays (null: none yet); a newer library stops the build of an older one.
 */
function useWholeTree(root: Group, groups: readonly Group[]): WholeTree | null {
  const atOnce = groups.length <= BUILT_AT_ONCE;
  const now = useMemo(() => (atOnce ? wholeTree(root, groups) : null), [atOnce, root, groups]);
  const [sliced, setSliced] = useState<WholeTree | null>(null);
  useEffect(() => (atOnce ? undefined : runInSlices(treeBuild(root, groups), setSliced)), [atOnce, root, groups]);
  const last = useRef<WholeTree | null>(null);
  const shown = now ?? (sliced !== null && sliced.groups === groups && sliced.root === root ? sliced : last.current);
  last.current = shown;
  return shown;
}

interface TreeProps {
  root: Group;
  groups: readonly GroupRecord[];
  /**
   * The tree's first rows while the whole library is on its way (`groups`
   * is then empty): drawn as the whole tree draws them, neither dragged
   * nor dropped on.
   */
  head?: TreeHead | null;
  /** Copies of groups shared with the user, listed after the user's own. */
  shared?: readonly GroupRecord[];
  /** The user's access in a shared group, as the cloud words it. */
  levelOf?: (group: GroupRecord) => string | undefined;
  selected: readonly string[];
  expanded: readonly string[];
  onSelect: (key: string, add: boolean) => void;
  onToggle: (key: string) => void;
  onCreated: (group: Group) => void;
  /** The whole tree of the latest `groups` is drawn: its first rows are no longer needed. */
  onBuilt?: () => void;
}

const NO_ROWS: readonly TreeRow[] = [];
const NO_KEYS: GroupKeys = { has: () => false };
const NONE: readonly GroupRecord[] = [];
const rowKey = (row: TreeRow) => row.group.key;

/** A row of the whole tree, or of its first rows, which carry what they show of their members. */
type ShownRow = TreeRow & Partial<Pick<HeadRow, "hasSubgroups" | "snippetCount">>;

export function GroupTree({ root, groups, head = null, shared = NONE, levelOf, selected, expanded, onSelect, onToggle, onCreated, onBuilt }: TreeProps) {
  const t = useT();
  const report = useReport();
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const [parent, setParent] = useState(root.key);
  const [busy, setBusy] = useState(false);
  // One map of a hundred thousand groups is a good part of the tree's
  // building: the tree's rows and its rows' counts read the same one.
  const whole = useWholeTree(root, groups);
  const built = whole !== null && whole.groups === groups && groups.length > 0;
  // The first rows, drawn until the whole tree of the library in is built.
  const early = built ? null : head;
  const own = whole?.byKey ?? NO_KEYS;
  const all = whole?.rows ?? NO_ROWS;
  // The shared copies' keys beside the user's own groups, not copied into
  // one map with a hundred thousand of them.
  const byKey = useMemo<GroupKeys>(() => {
    if (shared.length === 0) return own;
    const copies = new Set(shared.map((g) => g.key));
    return { has: (key) => own.has(key) || copies.has(key) };
  }, [own, shared]);
  const rows = useMemo<ShownRow[]>(
    () => [...visibleRows(early?.rows ?? all, expanded), ...shared.map((group) => ({ group, depth: 0 }))],
    [early, all, expanded, shared],
  );
  // A large library before its first tree is built: its rows are on their way.
  const coming = rows.length === 0 && groups.length > 0 && whole === null;
  // The whole tree drawn, in place of its first rows.
  const builtNow = useRef(onBuilt);
  builtNow.current = onBuilt;
  useEffect(() => {
    if (!built) return;
    markStep("groups-built");
    builtNow.current?.();
  }, [built, whole]);
  const parentOf = (row: ShownRow) => row.hasSubgroups ?? hasSubgroups(row.group, byKey);
  // The first rows keep the place of the rows that follow them.
  const height = (early === null ? rows.length : Math.max(rows.length, rows.length + early.expected - early.rows.length)) * ROW_HEIGHT;
  const open = useMemo(() => new Set(expanded), [expanded]);
  const chosen = useMemo(() => new Set(selected), [selected]);

  const box = useRef<HTMLDivElement | null>(null);
  const { virtualizer, reveal, pageRows } = useRowWindow(box, rows, rowKey);
  // The row Tab reaches and the arrows move from: the last one moved to, else
  // the first chosen one in view, else the first.
  const [current, setCurrent] = useState<string | null>(null);
  // Looked up once per change, not at every scroll step: a walk of a
  // hundred thousand rows in each frame cost the scroll its refreshes.
  const currentIndex = useMemo(() => {
    const at = current === null ? -1 : rows.findIndex((r) => r.group.key === current);
    return at !== -1 ? at : Math.max(0, rows.findIndex((r) => chosen.has(r.group.key)));
  }, [rows, current, chosen]);
  /** A row the keys moved to, focused once it is drawn. */
  const focusNext = useRef<string | null>(null);
  useEffect(() => {
    const key = focusNext.current;
    if (key === null) return;
    const el = [...(box.current?.querySelectorAll<HTMLElement>("[data-group-key]") ?? [])].find((e) => e.dataset.groupKey === key);
    if (el) {
      focusNext.current = null;
      el.focus();
    }
  });

  // The tree drags the group whose name is pressed (a shared one stays
  // put), and takes drops on the row under the pointer, found from the
  // list's own geometry. By keyboard Space chooses a group as a button
  // does, and lifts it once it is chosen.
  const source = useDragSource("group-tree", (target, byKeyboard) => {
    const key = target.closest<HTMLElement>("[data-group-key]")?.dataset.groupKey;
    if (early !== null || coming || (key !== undefined && byKeyboard && !chosen.has(key))) return null;
    const row = key === undefined || isSharedKey(key) ? undefined : rows.find((r) => r.group.key === key);
    return row ? { kind: "group", key: row.group.key, title: row.group.title || t("home.group.untitled") } : null;
  });
  /** Where the tree's first row is on the screen. */
  const rowsTop = (el: HTMLElement) => el.getBoundingClientRect().top - el.scrollTop;
  const dropRef = useDropTarget(
    "group-tree",
    (y) => {
      const el = box.current;
      if (!el || early !== null || coming) return null;
      const top = rowsTop(el);
      const index = Math.floor((y - top) / ROW_HEIGHT);
      const row = rows[index];
      return row ? { key: row.group.key, top: top + index * ROW_HEIGHT, height: ROW_HEIGHT } : null;
    },
    (y, by, kind) => {
      const el = box.current;
      if (!el) return null;
      const top = rowsTop(el);
      const next = stepOverRows(y, by, kind, top, ROW_HEIGHT, rows.length);
      if (next === null) return null;
      // The row stepped onto is scrolled into view, and the stop follows it.
      reveal(Math.floor((next - top) / ROW_HEIGHT));
      return next + (rowsTop(el) - top);
    },
  );
  // One ref from one drawing to the next: a new one is called with null and
  // then the element again at each drawing, and the drag library takes that
  // for a new element and starts watching its size anew.
  const { setNodeRef } = source;
  const treeRef = useCallback(
    (el: HTMLDivElement | null) => {
      box.current = el;
      setNodeRef(el);
      dropRef(el);
    },
    [setNodeRef, dropRef],
  );

  const onRowKey = (e: KeyboardEvent<HTMLElement>, index: number) => {
    // Taken by a keyboard drag.
    if (e.defaultPrevented) return;
    const row = rows[index]!;
    const isOpen = open.has(row.group.key);
    if (parentOf(row) && ((e.key === "ArrowRight" && !isOpen) || (e.key === "ArrowLeft" && isOpen))) {
      e.preventDefault();
      onToggle(row.group.key);
      return;
    }
    const next = treeStep(e.key, index, rows, pageRows());
    if (next === null) return;
    e.preventDefault();
    const key = rows[next]!.group.key;
    setCurrent(key);
    focusNext.current = key;
    reveal(next);
  };
  // The rows' handlers, the same functions from one drawing to the next and
  // reading the latest state: a row whose handlers changed would be drawn
  // again at every row a scroll passes, each one of them in view.
  const latest = useRef({ onRowKey, onSelect, onToggle });
  latest.current = { onRowKey, onSelect, onToggle };
  const actions = useMemo<RowActions>(
    () => ({
      select: (key, add) => {
        setCurrent(key);
        latest.current.onSelect(key, add);
      },
      toggle: (key) => latest.current.onToggle(key),
      keyDown: (e, index) => latest.current.onRowKey(e, index),
    }),
    [],
  );
  const create = async (e: FormEvent) => {
    e.preventDefault();
    const name = title.trim();
    if (name === "" || busy) return;
    setBusy(true);
    const made = await createGroup(name, parent);
    setBusy(false);
    if (!report(made) || made.kind !== "ok") return;
    setTitle("");
    setCreating(false);
    onCreated(made.value);
  };

  return (
    <div className="tvl-group-tree">
      <div className="tvl-toolbar" role="toolbar" aria-label={t("home.group.actions")}>
        <button type="button" className="tvl-icon-button" onClick={() => setCreating((v) => !v)} aria-expanded={creating}>
          <FolderPlus size={16} aria-hidden="true" />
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
      {rows.length === 0 && !coming ? (
        <p className="tvl-empty">{t("snippetList.noGroups")}</p>
      ) : (
        <div
          ref={treeRef}
          className="tvl-tree tvl-group-tree-list"
          onPointerDown={source.onPointerDown}
          onKeyDown={source.onKeyDown}
          onKeyDownCapture={source.onKeyDownCapture}
          role="tree"
          aria-label={t("snippetList.groups")}
          aria-multiselectable="true"
        >
          <div className="tvl-vlist-space" role="none" style={{ height }}>
            {virtualizer.getVirtualItems().map(({ index, start }) => {
              const row = rows[index]!;
              const { group, depth } = row;
              return (
                <GroupRow
                  key={group.key}
                  group={group}
                  depth={depth}
                  top={start}
                  parentOf={parentOf(row)}
                  open={open.has(group.key)}
                  selected={chosen.has(group.key)}
                  tabbable={index === currentIndex}
                  count={row.snippetCount ?? snippetCount(group, byKey)}
                  level={isSharedKey(group.key) ? (levelOf?.(group) ?? "") : null}
                  index={index}
                  setSize={rows.length}
                  actions={actions}
                />
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

interface RowProps {
  group: Group;
  depth: number;
  top: number;
  parentOf: boolean;
  open: boolean;
  selected: boolean;
  tabbable: boolean;
  count: number;
  /** A shared group's access level (empty: none stated); null for the user's own groups. */
  level: string | null;
  /** The row's place in the tree's rows, and how many rows there are. */
  index: number;
  setSize: number;
  actions: RowActions;
}

/** What a row does when it is pressed, opened or given a key; the same at every drawing. */
interface RowActions {
  select: (key: string, add: boolean) => void;
  toggle: (key: string) => void;
  keyDown: (e: KeyboardEvent<HTMLElement>, index: number) => void;
}

/**
 * One group: its expander, its name (which drags it), its count. Drawn
 * again only when something it shows changes: the tree is drawn at every
 * row a scroll passes, and the rows already in view stay as they are.
 */
const GroupRow = memo(function GroupRow({ group, depth, top, parentOf, open, selected, tabbable, count, level, index, setSize, actions }: RowProps) {
  const t = useT();
  const name = group.title || t("home.group.untitled");
  const { dragged, hover } = useDragState();
  const marked = hover?.target === group.key ? hover.place : undefined;
  const Icon = level !== null ? Users : parentOf && open ? FolderOpen : Folder;
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-selected={selected}
      aria-expanded={parentOf ? open : undefined}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      className="tvl-tree-row"
      data-shared={level !== null || undefined}
      data-drop={marked}
      data-dragging={(dragged?.kind === "group" && dragged.key === group.key) || undefined}
      style={{ transform: `translateY(${top}px)`, height: ROW_HEIGHT, paddingLeft: 4 + depth * 16 }}
    >
      {parentOf ? (
        <button
          type="button"
          className="tvl-twisty"
          tabIndex={-1}
          aria-label={t(open ? "home.group.collapse" : "home.group.expand", { title: group.title })}
          onClick={() => actions.toggle(group.key)}
        >
          {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        </button>
      ) : (
        <span className="tvl-twisty" aria-hidden="true" />
      )}
      <Icon className="tvl-tree-icon" size={16} aria-hidden="true" />
      <button
        type="button"
        className="tvl-row"
        data-group-key={group.key}
        tabIndex={tabbable ? 0 : -1}
        onClick={(e) => actions.select(group.key, e.ctrlKey || e.metaKey)}
        onKeyDown={(e) => actions.keyDown(e, index)}
      >
        {name}
        {level !== null && level !== "" && (
          <span className="tvl-badge" title={t("home.group.sharedLevel")}>
            {level}
          </span>
        )}
      </button>
      <span className="tvl-count" data-count={count} title={t("home.group.count", { count })}>
        {count}
      </span>
    </div>
  );
});
