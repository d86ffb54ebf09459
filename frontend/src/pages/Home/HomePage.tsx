import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../../bridge/bridge";
import { subscribe, type BusMessage } from "../../bus/bus";
import { AnswerState } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { ShareGroupButton } from "../../library/ShareExport";
import { ShareImport } from "../../library/ShareImport";
import { useGlobal } from "../../settings/GlobalConfig";
import { readLocal, writeLocal } from "../../storage/local";
import { markStep } from "../../perf/timeline";
import { addSnippet, getGroup, sharedGroups, sharedGroupStates } from "./api";
import { usePaneLayout } from "./layout";
import { layoutColumns, PaneResizer, usePaneSizes } from "./paneSizes";
import { PaneBar } from "./PaneBar";
import { BuiltinPicker } from "./BuiltinPicker";
import { GroupEditor } from "./GroupEditor";
import { GroupTree } from "./GroupTree";
import { LibraryDragArea } from "./libraryDrag";
import { watchHotkeyEvents } from "./hotkeyEvents";
import { earlyTreeHead, isSharedKey, loadGroups, loadTreeHead, rawSnippet, sharedStateOf, type SharedGroupState, type TreeHead, type Group, type GroupRecord, type SnippetFile, type SnippetRecord } from "./library";
import { NoticeArea, useNotice, useReport } from "./notice";
import { SnippetEditor } from "./SnippetEditor";
import { SnippetList } from "./SnippetList";
import { StatusBar } from "./bar/StatusBar";
import { SuggestedSnippets } from "./suggestions/SuggestedSnippets";
import { WelcomePage } from "./welcome/WelcomePage";
import { snippetFromArtifact, snippetFromCode } from "./ai/aiSnippets";

/** Events after which the library may look different. */
const LIBRARY_EVENTS = ["snippets-imported", "data-cleared", "plugin-list-changed", "sync-completed"];
/** Events after which the library may be another one (a restore, another
 * account's library): the open snippet is read again. */
const REPLACED_EVENTS = ["snippets-imported", "data-cleared", "clipboard:history-restored", "account-type-changed"];

interface Opened {
  snippetKey: string;
  fileKey: string | null;
  /** Just made: its name field takes the focus. */
  fresh: boolean;
}

function Workbench() {
  const t = useT();
  const notice = useNotice();
  const report = useReport();
  const { config } = useGlobal();
  const [library, setLibrary] = useState<Answer<{ root: Group; groups: GroupRecord[] }> | null>(null);
  const [selected, setSelected] = useState<string[]>(() => readLocal("tavrel-selected-group-keys"));
  const [expanded, setExpanded] = useState<string[]>(() => readLocal("expandedKeys"));
  // The tree's first rows, shown until the first whole library is in: in
  // the first drawing already when the page's start has them.
  const earlyHead = useRef<TreeHead | null | undefined>(undefined);
  const [head, setHead] = useState<TreeHead | null>(() => {
    earlyHead.current = earlyTreeHead(expanded);
    if (earlyHead.current !== null) markStep("groups-head");
    return earlyHead.current;
  });
  const [opened, setOpenedState] = useState<Opened | null>(null);
  const { layout, step, focus } = usePaneLayout(selected.length > 0);
  const groupEditor = layout.groupEditor;
  const { sizes, resize } = usePaneSizes(layout);
  /** Opens a snippet (or none), showing the editor area it needs. */
  const setOpened = useCallback(
    (next: Opened | null) => {
      setOpenedState(next);
      step(next ? { kind: "snippetOpened" } : { kind: "snippetClosed" });
    },
    [step],
  );
  const [reload, setReload] = useState(0);
  const [replaced, setReplaced] = useState(0);
  const [shared, setShared] = useState<GroupRecord[]>([]);
  const [sharedStates, setSharedStates] = useState<SharedGroupState[]>([]);

  // Each load of the library, counted: only the latest one's answer is
  // taken, so the tree ends on the library as the last change left it
  // whichever answer comes first.
  const loads = useRef(0);
  const wholeIn = useRef(false);
  const expandedNow = useRef(expanded);
  expandedNow.current = expanded;
  const loadLibrary = useCallback(() => {
    const ticket = ++loads.current;
    // Copies of groups others share through the cloud service; a build without
    // them simply lists none.
    void sharedGroups().then((answer) => {
      setShared(answer.kind === "ok" ? answer.value : []);
      if (answer.kind === "error") console.warn("[Library] shared groups:", answer.message);
    });
    // What the cloud says of each copy (the user's access level in it).
    void sharedGroupStates().then((answer) => {
      setSharedStates(answer.kind === "ok" && Array.isArray(answer.value) ? answer.value : []);
      if (answer.kind === "error") console.warn("[Library] shared group states:", answer.message);
    });
    // Until the first whole library is in, the tree's first rows are drawn
    // from an answer of a few kilobytes.
    if (!wholeIn.current) {
      void loadTreeHead(expandedNow.current).then((answer) => {
        if (ticket !== loads.current || wholeIn.current || answer.kind !== "ok" || answer.value === null) return;
        if (answer.value === earlyHead.current) return;
        markStep("groups-head");
        setHead(answer.value);
      });
    }
    void loadGroups().then((answer) => {
      if (ticket !== loads.current) return;
      markStep("groups-answer");
      // The first rows stay until the tree has built the whole one.
      wholeIn.current = true;
      setLibrary(answer as Answer<{ root: Group; groups: GroupRecord[] }>);
      if (answer.kind !== "ok") return;
      // Groups deleted elsewhere (another window, a sync) leave the choice.
      // The chosen keys are few and the groups may be a hundred thousand:
      // each chosen key is looked for rather than every group's key put in
      // a set.
      const { groups } = answer.value;
      // Shared copies are kept chosen: their list arrives on its own.
      const keep = (k: string) => isSharedKey(k) || groups.some((g) => g.key === k);
      setSelected((keys) => {
        const kept = keys.filter(keep);
        if (kept.length !== keys.length) writeLocal("tavrel-selected-group-keys", kept);
        return kept.length === keys.length ? keys : kept;
      });
    });
  }, []);
  const dropHead = useCallback(() => setHead(null), []);
  // A snippet made, copied, moved or deleted changes the members of a few
  // groups: those are read again, so their counts follow at once, without
  // reading the whole library.
  const regroup = useCallback(async (keys: readonly string[]) => {
    const ticket = loads.current;
    const answers = await Promise.all([...new Set(keys)].filter((k) => !isSharedKey(k)).map((key) => getGroup(key)));
    if (ticket !== loads.current) return;
    const fresh = new Map(answers.flatMap((a) => (a.kind === "ok" && a.value !== null ? [[a.value.key, a.value] as const] : [])));
    if (fresh.size === 0) return;
    setLibrary((l) => {
      if (l?.kind !== "ok") return l;
      const { root, groups } = l.value;
      return { kind: "ok", value: { root: fresh.get(root.key) ?? root, groups: groups.map((g) => fresh.get(g.key) ?? g) } };
    });
  }, []);
  const refreshAll = useCallback(() => {
    loadLibrary();
    setReload((n) => n + 1);
  }, [loadLibrary]);

  // Read as the page starts, and again when the account changes: the
  // settings arrive after that first read, and their first account type is
  // the one it read (each read of a hundred thousand groups takes the back
  // end and the page more than a second).
  const accountType = config?.accountType;
  const readFor = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (accountType === undefined || readFor.current === accountType) return;
    const first = readFor.current === undefined;
    readFor.current = accountType;
    if (!first) loadLibrary();
  }, [loadLibrary, accountType]);
  useEffect(loadLibrary, [loadLibrary]);
  useEffect(() => {
    const stops = LIBRARY_EVENTS.map((event) => listen(event, refreshAll));
    stops.push(...REPLACED_EVENTS.map((event) => listen(event, () => setReplaced((n) => n + 1))));
    return () => stops.forEach((stop) => stop());
  }, [refreshAll]);

  const choose = useCallback(
    (keys: string[]) => {
      setSelected(keys);
      writeLocal("tavrel-selected-group-keys", keys);
      if (keys.length > 0) step({ kind: "groupsChosen" });
    },
    [step],
  );
  const select = (key: string, add: boolean) => {
    if (!add) choose([key]);
    else choose(selected.includes(key) ? selected.filter((k) => k !== key) : [...selected, key]);
  };
  const toggle = (key: string) => {
    const next = expanded.includes(key) ? expanded.filter((k) => k !== key) : [...expanded, key];
    setExpanded(next);
    writeLocal("expandedKeys", next);
  };
  const showGroupEditor = (shown: boolean) => step({ kind: "groupEditor", shown });

  const groups = library?.kind === "ok" ? library.value.groups : [];
  // Only the first rows are in: the tree draws them, and waits for the rest.
  const early = library === null ? head : null;
  const root = library?.kind === "ok" ? library.value.root : (early?.root ?? null);

  // The newest state for the bus handlers, which subscribe once.
  const current = useRef({ selected, groups });
  current.current = { selected, groups };

  const createSnippet = useCallback(
    async (raw: string = rawSnippet("", "")) => {
      const { selected: chosen, groups: known } = current.current;
      // A hot key may come with nothing chosen: the first group of one's own then takes it.
      const target = chosen.find((k) => !isSharedKey(k)) ?? known.find((g) => !isSharedKey(g.key))?.key;
      if (target === undefined) {
        notice("warning", t("home.snippet.pickGroupFirst"));
        return;
      }
      if (!chosen.includes(target)) choose([target]);
      const made = await addSnippet(raw, target);
      if (!report(made) || made.kind !== "ok") return;
      setReload((n) => n + 1);
      void regroup([target]);
      setOpened({ snippetKey: made.value.key, fileKey: made.value.files[0] ?? null, fresh: true });
    },
    [notice, report, t, setOpened, choose, regroup],
  );

  useEffect(() => watchHotkeyEvents((key) => notice("warning", t(key))), [notice, t]);
  useEffect(
    () =>
      subscribe(
        (m: BusMessage) => m.channel === "hotkeyEvent" || m.channel === "ai" || (m.channel === "snippet" && m.type === "createSnippet"),
        (m) => {
          if (m.type === "createSnippet") void createSnippet();
          else if (m.type === "createFromClipboard") void createSnippet(rawSnippet("", (m.payload as { content: string }).content));
          else if (m.type === "createSnippetFromCode" || m.type === "applySnippetArtifact") {
            const raw = m.type === "createSnippetFromCode" ? snippetFromCode(m.payload) : snippetFromArtifact(m.payload);
            if (raw === null) notice("warning", t("ai.snippet.noCode"));
            else void createSnippet(raw);
          }
          else if (m.type === "editSnippet") {
            const { snippet, fileKey, file } = m.payload as { snippet: SnippetRecord; fileKey: string | null; file: SnippetFile | null };
            if (!current.current.selected.includes(snippet.superKey)) choose([snippet.superKey]);
            setOpened({ snippetKey: snippet.key, fileKey: file?.key ?? fileKey, fresh: false });
          }
        },
      ),
    [createSnippet, setOpened, choose, notice, t],
  );

  if (root === null) {
    return (
      <div className="tvl-home tvl-workbench">
        <h1 className="tvl-visually-hidden">{t("title.main")}</h1>
        <nav className="tvl-pane tvl-groups" aria-label={t("snippetList.groups")}>
          <h2>{t("snippetList.groups")}</h2>
          <AnswerState answer={library} onRetry={loadLibrary} />
        </nav>
        <section className="tvl-pane tvl-snippets" aria-label={t("snippetList.snippets")}>
          <h2>{t("snippetList.snippets")}</h2>
          <p className="tvl-empty">{t("snippetList.pickGroup")}</p>
        </section>
        <StatusBar />
      </div>
    );
  }
  const everyGroup = [...groups, ...shared];
  const levelOf = (group: GroupRecord) => {
    const level = sharedStateOf(group, sharedStates)?.myLevel;
    return typeof level === "string" ? level : undefined;
  };
  const single = selected.length === 1 ? (everyGroup.find((g) => g.key === selected[0]) ?? null) : null;

  const groupChanged = (deleted?: string) => {
    if (deleted !== undefined) {
      choose(selected.filter((k) => k !== deleted));
      setOpened(null);
    }
    refreshAll();
  };
  const created = (group: Group) => {
    loadLibrary();
    choose([group.key]);
    if (group.superKey !== root.key && !expanded.includes(group.superKey)) toggle(group.superKey);
  };

  const showGroupEditorPane = groupEditor && single !== null;
  const showSnippetEditor = !showGroupEditorPane && layout.snippetEditor && opened !== null;
  const showWelcome = !showGroupEditorPane && !showSnippetEditor && layout.welcome;
  // An editor pane the user keeps shown with nothing open in it (after a
  // restart, or once its snippet went) keeps its column and says how to
  // fill it: without the column the window's right part stayed blank and
  // the status bar shrank to the lists' width.
  const showEditorHint = !showGroupEditorPane && !showSnippetEditor && !showWelcome && (layout.snippetEditor || groupEditor);
  const editorArea = showGroupEditorPane || showSnippetEditor || showWelcome || showEditorHint;

  return (
    <div
      className="tvl-home tvl-workbench"
      style={{ gridTemplateColumns: layoutColumns(layout, editorArea, sizes), gridTemplateRows: "1fr auto auto" }}
    >
      <h1 className="tvl-visually-hidden">{t("title.main")}</h1>
      <LibraryDragArea root={early === null ? root : null} groups={groups} onMoved={refreshAll}>
      {layout.group && (
        <nav className="tvl-pane tvl-groups" aria-label={t("snippetList.groups")}>
          <h2>{t("snippetList.groups")}</h2>
          <GroupTree
            root={root}
            groups={groups}
            head={head}
            onBuilt={dropHead}
            shared={shared}
            levelOf={levelOf}
            selected={selected}
            expanded={expanded}
            onSelect={select}
            onToggle={toggle}
            onCreated={created}
          />
          <div className="tvl-toolbar">
            <button type="button" aria-pressed={groupEditor} disabled={single === null} onClick={() => showGroupEditor(!groupEditor)}>
              {t("home.group.settings")}
            </button>
            <ShareGroupButton group={single !== null && !isSharedKey(single.key) ? single : null} />
            <BuiltinPicker rootKey={root.key} onCreated={created} />
          </div>
          <PaneResizer pane="group" width={sizes.group} onResize={resize} />
        </nav>
      )}
      {layout.snippet && (
        <section className="tvl-pane tvl-snippets" aria-label={t("snippetList.snippets")}>
          <h2>{t("snippetList.snippets")}</h2>
          {/* The chosen groups' snippets wait for the whole library: a long
              group's first rows are read from its list of members. */}
          {early !== null && selected.length > 0 ? null : selected.length === 0 ? (
            <>
              <p className="tvl-empty">{t("snippetList.pickGroup")}</p>
              <button type="button" className="tvl-inline-button" onClick={() => void createSnippet()}>
                {t("home.snippet.new")}
              </button>
            </>
          ) : (
            <SnippetList
              groupKeys={selected}
              groups={everyGroup}
              activeKey={opened?.snippetKey ?? null}
              madeKey={opened?.fresh ? opened.snippetKey : null}
              reload={reload}
              onOpen={(key) => setOpened(key === null ? null : { snippetKey: key, fileKey: null, fresh: false })}
              onNew={() => void createSnippet()}
              onChanged={(groupKeys) => {
                setReload((n) => n + 1);
                void regroup(groupKeys);
              }}
            />
          )}
          <PaneResizer pane="snippet" width={sizes.snippet} onResize={resize} />
        </section>
      )}
      </LibraryDragArea>
      {editorArea && (
        <main className="tvl-pane tvl-editor-pane">
          {showGroupEditorPane ? (
            <GroupEditor key={single.key} root={root} groups={groups} group={single} onChanged={groupChanged} />
          ) : showSnippetEditor ? (
            <SnippetEditor
              key={`${opened.snippetKey}#${replaced}`}
              snippetKey={opened.snippetKey}
              fileKey={opened.fileKey}
              autoFocus={opened.fresh}
              onChanged={() => setReload((n) => n + 1)}
            />
          ) : showWelcome ? (
            <div className="tvl-welcome">
              <h2>{t("home.welcome.title")}</h2>
              <p>{t("home.welcome.body")}</p>
              <WelcomePage />
            </div>
          ) : (
            <p className="tvl-empty" data-editor-hint>
              {t(layout.snippetEditor ? "home.editor.pickSnippet" : "home.editor.pickGroup")}
            </p>
          )}
        </main>
      )}
      {/* After the panes, so the page's first stops stay the library's own. */}
      <PaneBar layout={layout} onToggle={(pane) => step({ kind: "toggle", pane })} onFocus={focus} settingsShortcut={config?.toggleSettingsHotkey} />
      <StatusBar snippetKey={opened?.snippetKey ?? null} />
      <SuggestedSnippets groupKey={selected[0] ?? null} />
    </div>
  );
}

export default function HomePage() {
  return (
    <NoticeArea>
      <Workbench />
      <ShareImport />
    </NoticeArea>
  );
}
