// The snippets of the chosen groups, or the hits of a search: sorted, drawn
// as a virtual list, with the actions on the chosen snippet.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ArrowDown, ArrowUp, Plus, Puzzle, Wrench } from "lucide-react";
import type { Answer, AnswerOf, ArgList, ArgsOf, CommandName } from "../../bridge/bridge";
import { AnswerState } from "../../components/States";
import { MenuButton, Tip } from "../../components/ui";
import { ShareSnippetButton } from "../../library/ShareExport";
import { useT } from "../../i18n/i18n";
import { readOptional } from "../../storage/local";
import { useGlobal } from "../../settings/GlobalConfig";
import { hotkeyLabel } from "../../settings/hotkeyText";
import { ConfirmButton } from "./fields";
import { CHUNK_ROWS, earlyRows } from "./earlyRows";
import { KeyedRows } from "./keyedRows";
import { isSharedKey, loadSnippetsOf, type Group, type SnippetRecord } from "./library";
import { useReport } from "./notice";
import { readSort, sortSnippets, writeSort, type SortBy, type SortConfig } from "./sortSnippets";
import { VirtualList } from "./VirtualList";
import { useDragSource, useDragState } from "./libraryDrag";
import { markStep } from "../../perf/timeline";
import { runCommand, searchSnippets, snippetsByKeys } from "./api";

/** Runs `then` once the next frame has been painted. */
function afterPaint(then: () => void): void {
  if (typeof requestAnimationFrame !== "function") setTimeout(then, 0);
  else requestAnimationFrame(() => setTimeout(then, 0));
}

/** Runs `then` at the start of the next frame, before it is drawn. */
function atFrameStart(then: () => void): void {
  if (typeof requestAnimationFrame !== "function") setTimeout(then, 0);
  else requestAnimationFrame(() => then());
}

const snippetKey = (s: SnippetRecord) => s.key;

/** The order the group's own list gives: its rows as they come, with nothing to sort. */
const isGroupOrder = (sort: SortConfig) => sort.by === "manual" && sort.order === "asc";

/**
 * What the list shows: an answer that failed, or rows. A chunk is appended to
 * `rows` in place and a new state of the same rows set, so the list is drawn
 * again.
 */
type Shown =
  | { answer: Exclude<Answer<SnippetRecord[]>, { kind: "ok" }>; rows: null }
  | { answer: typeof OK; rows: KeyedRows<SnippetRecord>; expected?: number };
const OK = { kind: "ok" } as const;

/** The state of `answer`, its rows taken over. */
function shownOf(answer: Answer<SnippetRecord[]>, expected?: number): Shown {
  if (answer.kind !== "ok") return { answer, rows: null };
  const rows = new KeyedRows(snippetKey, answer.value);
  return { answer: OK, rows, expected };
}

/** How long typing pauses before the search runs. */
const SEARCH_DELAY_MS = 200;

interface Props {
  groupKeys: readonly string[];
  groups: readonly Group[];
  activeKey: string | null;
  /** A snippet just made: a search that would leave it out of the list ends. */
  madeKey?: string | null;
  /** Grows whenever the library changed elsewhere. */
  reload: number;
  onOpen: (key: string | null) => void;
  onNew: () => void;
  /** Told after a change the list made, with the groups whose members it changed. */
  onChanged: (groupKeys: string[]) => void;
}

export function SnippetList({ groupKeys, groups, activeKey, madeKey = null, reload, onOpen, onNew, onChanged }: Props) {
  const t = useT();
  const report = useReport();
  // `expected`: the row count of the whole list while only its first rows are in.
  const [shown, setShown] = useState<Shown | null>(null);
  const answer = shown?.answer ?? null;
  const [keyword, setKeyword] = useState("");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<SortConfig>(readSort);
  const [target, setTarget] = useState("");
  const [retry, setRetry] = useState(0);
  const latest = useRef(0);
  // What the list on screen was read for: a group list, or a search.
  const shownFor = useRef<string | null>(null);
  // Read by the load, which runs again only when the groups chosen or the search change.
  const current = useRef({ groups, sort });
  current.current = { groups, sort };
  const groupList = groupKeys.join("\n");

  useEffect(() => {
    const id = setTimeout(() => setQuery(keyword.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(id);
  }, [keyword]);
  useEffect(() => {
    if (madeKey === null) return;
    setKeyword("");
    setQuery("");
  }, [madeKey]);

  // A list taken off the page reads no more of its chunks.
  useEffect(() => () => void ++latest.current, []);

  useEffect(() => {
    const ticket = ++latest.current;
    const keys = groupList === "" ? [] : groupList.split("\n");
    const what = query !== "" ? `search\n${query}` : groupList;
    const askWhole = () => {
      const load =
        query !== ""
          ? searchSnippets({ keyword: query, filter: readOptional("tavrel-search-filter") })
          : loadSnippetsOf(keys);
      void load.then((a) => {
        markStep("snippets-answer");
        if (ticket !== latest.current) return;
        shownFor.current = what;
        setShown(shownOf(a));
      });
    };
    markStep("snippets-asked");
    // A group opened afresh shows its first rows while the whole group is on
    // its way; a reload keeps the rows on screen until the new list replaces
    // them.
    const early =
      query === "" && keys.length === 1 && shownFor.current !== what
        ? earlyRows(current.current.groups.find((g) => g.key === keys[0]), current.current.sort)
        : null;
    if (early === null) {
      askWhole();
      return;
    }
    // The keys of `rest` from `from` on, a chunk at a time, each taken in at
    // the start of a frame of its own: the list is drawn again after that
    // frame's paint, with the rest of the frame before the next one, where
    // a chunk taken in the moment its answer came could hold the next
    // frame while the user scrolls. The next chunk is asked for then, so
    // that its answer is in by the next frame. A key that names no snippet
    // is skipped by the read: the rows stay packed, and the last chunk sets
    // the list's height to the rows it holds.
    const readRest = (rest: readonly string[], rows: KeyedRows<SnippetRecord>, from: number) => {
      const to = Math.min(rest.length, from + CHUNK_ROWS);
      void snippetsByKeys(rest.slice(from, to)).then((chunk) => {
        if (ticket !== latest.current) return;
        if (chunk.kind !== "ok") {
          askWhole();
          return;
        }
        atFrameStart(() => {
          if (ticket !== latest.current) return;
          const done = to === rest.length;
          if (!done) readRest(rest, rows, to);
          rows.append(chunk.value);
          if (done) markStep("snippets-answer");
          setShown({ answer: OK, rows, expected: done ? undefined : early.expected });
        });
      });
    };
    void snippetsByKeys(early.keys).then((a) => {
      if (ticket !== latest.current) return;
      if (a.kind !== "ok" || a.value.length === 0) {
        askWhole();
        return;
      }
      markStep("snippets-early");
      shownFor.current = what;
      const { rest } = early;
      // Those rows are the whole list when no key follows them.
      const whole = rest !== null && rest.length === 0;
      const first = shownOf(a, whole ? undefined : early.expected);
      setShown(first);
      if (whole) return;
      // Asked once those rows are painted: taking in megabytes of records
      // holds the page for a while, and it would hold that paint.
      afterPaint(() => ticket === latest.current && (rest === null || first.rows === null ? askWhole() : readRest(rest, first.rows, 0)));
    });
  }, [groupList, query, reload, retry]);

  // In the group's own order the rows are shown as they are: a chunk taken in
  // is neither copied nor sorted again with the rows before it.
  const sorted = useMemo(() => {
    const rows = shown?.rows ?? null;
    if (rows === null) return new KeyedRows(snippetKey);
    return isGroupOrder(sort) ? rows : new KeyedRows(snippetKey, sortSnippets(rows.items, sort));
  }, [shown, sort]);
  const groupTitle = useMemo(() => new Map(groups.map((g) => [g.key, g.title])), [groups]);
  const active = sorted.items[sorted.indexOf(activeKey)] ?? null;

  const changeSort = useCallback((next: SortConfig) => {
    setSort(next);
    writeSort(next);
  }, []);

  const act = async <C extends CommandName>(command: C, args: ArgsOf<C>, groupKeys: string[], after?: (value: AnswerOf<C>) => void) => {
    const result = await runCommand(command, ...([args] as ArgList<C>));
    if (!report(result) || result.kind !== "ok") return;
    after?.(result.value);
    onChanged(groupKeys);
  };

  // The list drags the snippet whose row is pressed, or by keyboard the
  // chosen one; shared copies stay put.
  const { dragged } = useDragState();
  const draggedKey = dragged?.kind === "snippet" ? dragged.key : null;
  const source = useDragSource("snippet-list", (target, byKeyboard) => {
    const key = byKeyboard ? (activeKey ?? undefined) : target.closest<HTMLElement>("[data-snippet-key]")?.dataset.snippetKey;
    const s = key === undefined || isSharedKey(key) ? null : (sorted.items[sorted.indexOf(key)] ?? null);
    return s ? { kind: "snippet", key: s.key, title: s.description || t("snippetList.untitled") } : null;
  });

  return (
    <div className="tvl-snippet-pane">
      <ListTools keyword={keyword} onKeyword={setKeyword} sort={sort} onSort={changeSort} onNew={onNew} />
      {answer?.kind !== "ok" ? (
        <AnswerState answer={answer} onRetry={() => setRetry((n) => n + 1)} />
      ) : sorted.items.length === 0 ? (
        <p className="tvl-empty">{t(query !== "" ? "home.snippet.noHits" : "snippetList.noSnippets")}</p>
      ) : (
        <div
          ref={source.setNodeRef}
          className="tvl-drag-source"
          onPointerDown={source.onPointerDown}
          onKeyDown={source.onKeyDown}
          onKeyDownCapture={source.onKeyDownCapture}
        >
          <VirtualList
            className="tvl-snippet-list"
            label={query !== "" ? t("home.snippet.hits") : t("snippetList.snippets")}
            items={sorted.items}
            expected={shown?.rows ? shown.expected : undefined}
            itemKey={snippetKey}
            indexOf={(key) => sorted.indexOf(key)}
            activeKey={activeKey}
            onActivate={(s) => onOpen(s.key)}
            renderRow={(s) => (
              <SnippetRow
                snippet={s}
                title={s.description || t("snippetList.untitled")}
                group={groupKeys.length !== 1 ? (groupTitle.get(s.superKey) ?? "") : null}
                dragging={s.key === draggedKey}
              />
            )}
          />
        </div>
      )}
      {active && (
        <div className="tvl-toolbar" role="toolbar" aria-label={t("home.snippet.chosen", { title: active.description || t("snippetList.untitled") })}>
          <button type="button" disabled={isSharedKey(active.key)} onClick={() => void act("copy_snippet", { key: active.key }, [active.superKey], (copy) => onOpen((copy as SnippetRecord | null)?.key ?? active.key))}>
            {t("home.snippet.copy")}
          </button>
          <label>
            {t("home.snippet.moveTo")}
            <select aria-label={t("home.snippet.moveTo")} value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value="">—</option>
              {groups
                .filter((g) => g.key !== active.superKey && !isSharedKey(g.key))
                .map((g) => (
                  <option key={g.key} value={g.key}>
                    {g.title}
                  </option>
                ))}
            </select>
          </label>
          <button
            type="button"
            disabled={target === "" || isSharedKey(active.key)}
            onClick={() => void act("move_snippet", { key: active.key, targetGroupKey: target }, [active.superKey, target], () => setTarget(""))}
          >
            {t("home.move")}
          </button>
          <ShareSnippetButton snippet={isSharedKey(active.key) ? null : active} />
          <ConfirmButton
            label={t("home.snippet.delete")}
            confirmLabel={t("home.snippet.deleteConfirm")}
            cancelLabel={t("home.cancel")}
            disabled={isSharedKey(active.key)}
            onConfirm={() => void act("delete_snippet", { key: active.key }, [active.superKey], () => onOpen(null))}
          />
        </div>
      )}
    </div>
  );
}

interface ToolsProps {
  keyword: string;
  onKeyword: (keyword: string) => void;
  sort: SortConfig;
  onSort: (sort: SortConfig) => void;
  onNew: () => void;
}

const SORT_OPTIONS: SortBy[] = ["manual", "description", "createdat", "updatedat"];

/**
 * The search, the new-snippet button, the developer tools and the order.
 * Drawn again only when one of them changes: a big group's rows come in
 * chunks while the list scrolls, and the tooltip and menu primitives drawn
 * again with each chunk cost those frames their refresh.
 */
const ListTools = memo(function ListTools({ keyword, onKeyword, sort, onSort, onNew }: ToolsProps) {
  const t = useT();
  const { config } = useGlobal();
  return (
    <>
      <div className="tvl-toolbar" role="toolbar" aria-label={t("home.snippet.actions")}>
        <input
          type="search"
          className="tvl-search"
          aria-label={t("home.snippet.search")}
          placeholder={t("home.snippet.search")}
          value={keyword}
          onChange={(e) => onKeyword(e.target.value)}
        />
        <Tip text={t("home.snippet.new")} keys={hotkeyLabel(config?.createSnippetHotkey)}>
          <button type="button" className="tvl-icon-button" onClick={onNew}>
            <Plus size={16} aria-hidden="true" />
            {t("home.snippet.new")}
          </button>
        </Tip>
        <MenuButton
          label={t("home.snippet.devTools")}
          icon={<Wrench size={16} aria-hidden="true" />}
          entries={[
            {
              label: t("home.snippet.pluginDev"),
              icon: <Puzzle size={16} aria-hidden="true" />,
              onSelect: () => (window.location.hash = "#/plugin-dev"),
            },
          ]}
        />
      </div>
      <div className="tvl-toolbar">
        <label>
          {t("home.snippet.sortBy")}
          <select aria-label={t("home.snippet.sortBy")} value={sort.by} onChange={(e) => onSort({ ...sort, by: e.target.value as SortBy })}>
            {SORT_OPTIONS.map((by) => (
              <option key={by} value={by}>
                {t(`home.sort.${by}`)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          aria-label={t(sort.order === "asc" ? "home.sort.toDesc" : "home.sort.toAsc")}
          onClick={() => onSort({ ...sort, order: sort.order === "asc" ? "desc" : "asc" })}
        >
          {sort.order === "asc" ? <ArrowUp size={16} aria-hidden="true" /> : <ArrowDown size={16} aria-hidden="true" />}
        </button>
      </div>
    </>
  );
});

interface RowProps {
  snippet: SnippetRecord;
  title: string;
  /** The group's name, in a list of several groups' snippets. */
  group: string | null;
  dragging: boolean;
}

/**
 * A snippet's row: its name, abbreviation and first line; dragged by the
 * list onto a group of the tree. The list is drawn again at each row a
 * scroll passes and with each chunk of rows that comes in; a row already
 * drawn is kept as it is. Whether it is the one dragged comes from the list:
 * rows of their own on the drag's state would each be drawn again at every
 * step of any drag.
 */
const SnippetRow = memo(function SnippetRow({ snippet, title, group, dragging }: RowProps) {
  return (
    <span className="tvl-vrow-body" data-dragging={dragging || undefined}>
      <span className={snippet.preview ? "tvl-vrow-title tvl-vrow-beside" : "tvl-vrow-title"}>{title}</span>
      {snippet.abbr ? <kbd className="tvl-vrow-abbr">{snippet.abbr}</kbd> : null}
      {snippet.preview ? <span className="tvl-vrow-preview">{snippet.preview}</span> : null}
      {group !== null && <span className="tvl-muted">{group}</span>}
    </span>
  );
});
