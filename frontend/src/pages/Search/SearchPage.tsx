import { flushSync } from "react-dom";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { listen, NotAvailableError } from "../../bridge/bridge";
import { NotAvailable } from "../../components/States";
import { RadixTabs } from "../../components/tabs";
import { makeTracker } from "../../hooks/analytics";
import { useT } from "../../i18n/i18n";
import { useGlobal } from "../../settings/GlobalConfig";
import { readLocal, writeLocal } from "../../storage/local";
import { PanelError, useAttempt } from "../PanelError";
import {
  MODE_CLASS,
  MODES,
  commonView,
  pinnedView,
  requestedMode,
  resultsOf,
  servesStart,
  startHits,
  type Result,
  type SearchMode,
  type StartPace,
} from "./searchPanel";
import { getSnippet, hideWindow, leavePluginPage, runFile, searchEnterUnused, searchFieldReady, searchSnippets, setPinnedKeys, setWindowHeight, showPlugin } from "./api";
import { AiTab, PluginTab } from "./SearchTabs";
import { openingOf, readyField, startsOpening, useEnterKeysGiveBack } from "../../panels/openings";
import { ResultList } from "./ResultList";
import "../panels.css";

const resultKey = (row: Result) => row.fileKey;
const START_VIEWS = ["common", "pinned"] as const;
type StartView = (typeof START_VIEWS)[number];
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function storedMode(): SearchMode {
  const mode = readLocal("tavrel-search-window-mode");
  return (MODES as readonly string[]).includes(mode) ? (mode as SearchMode) : "search";
}

const pinnedOf = (config: Record<string, unknown> | null) => (Array.isArray(config?.searchPinnedKeys) ? (config.searchPinnedKeys as string[]) : []);

/** A promise settled once, by `open`. */
function latch() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

/** With Control or Meta Enter copies, and nothing was held for it. */
const enterHeld = (e: globalThis.KeyboardEvent) => !e.ctrlKey && !e.metaKey;

interface PluginPage {
  snippetKey: string;
  title: string;
}

export default function SearchPage() {
  const t = useT();
  const { config, configLoaded } = useGlobal();
  const configRef = useRef(config);
  configRef.current = config;
  // Settled once the window is first shown (or its page is visible).
  const [shown] = useState(latch);
  // Settled once the settings (the pinned snippets) are here.
  const [settled] = useState(latch);
  useEffect(() => {
    if (configLoaded) settled.open();
  }, [configLoaded, settled]);
  const [mode, setMode] = useState<SearchMode>(storedMode);
  const [query, setQuery] = useState("");
  const [files, setFiles] = useState<string[]>([]);
  const [results, setResults] = useState<Result[]>([]);
  const [start, setStart] = useState<StartView>("common");
  const [selected, setSelected] = useState(0);
  const { attempt, error, setError, unavailable, setUnavailable } = useAttempt();
  const [pluginPage, setPluginPage] = useState<PluginPage | null>(null);
  const [prompt, setPrompt] = useState<{ text: string; autoSubmit: boolean; seq: number } | null>(null);
  const [reloads, setReloads] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const seq = useRef(0);
  // The latest opening the page has started.
  const lastOpening = useRef(0);
  // The length of the query the shown results answer.
  const resultsFor = useRef(0);
  // How many expansions into the application were started: the keys typed
  // on after an Enter are held from its press, and one that started none
  // gives them back to this window.
  const expansions = useRef(0);

  useEnterKeysGiveBack(expansions, enterHeld, searchEnterUnused, "[Search]");

  const switchMode = useCallback((next: SearchMode) => {
    setMode(next);
    writeLocal("tavrel-search-window-mode", next);
  }, []);

  useEffect(() => {
    const html = document.documentElement;
    for (const name of Object.values(MODE_CLASS)) if (name) html.classList.remove(name);
    const name = MODE_CLASS[mode];
    if (name) html.classList.add(name);
  }, [mode]);

  // The start list's rest waits for the window to be seen: a hidden window's
  // page is hidden, and every opening also says "search-window-opened".
  useEffect(() => {
    const visible = () => {
      if (document.visibilityState === "visible") shown.open();
    };
    visible();
    document.addEventListener("visibilitychange", visible);
    return () => document.removeEventListener("visibilitychange", visible);
  }, [shown]);

  // The results of the latest query only: an earlier answer arriving late is dropped.
  useEffect(() => {
    const mine = ++seq.current;
    const wanted = () => mine === seq.current;
    // The rest of a start list already shown changes none of its views: the
    // selection stays where the user moved it.
    let shownEarly = false;
    const show = (hits: unknown) => {
      resultsFor.current = Array.from(query.trim()).length;
      setResults(resultsOf(hits));
      if (!shownEarly) setSelected(0);
      setError(null);
    };
    const pace: StartPace = {
      served: async (hits) => {
        await settled.promise;
        return servesStart(hits, readLocal("tavrel-search-common-hidden-keys"), pinnedOf(configRef.current));
      },
      later: () => shown.promise,
      early: (hits) => {
        if (!wanted()) return;
        show(hits);
        shownEarly = true;
      },
    };
    void (async () => {
      try {
        const keyword = query.trim();
        const ask = (window: { offset: number; limit: number }) => searchSnippets(keyword, window);
        const hits = keyword === "" ? await startHits(ask, wanted, pace) : await searchSnippets(keyword);
        if (hits === null || !wanted()) return;
        show(hits);
      } catch (e) {
        if (mine !== seq.current) return;
        if (e instanceof NotAvailableError) setUnavailable(e.command);
        else setError(messageOf(e));
      }
    })();
  }, [query, reloads, setError, setUnavailable, shown, settled]);

  // Said once a list is on screen, with the length of the query it answers
  // only: what the user typed may be private.
  useEffect(() => {
    console.info("[Search] Results shown:", results.length, "for", resultsFor.current, "characters");
  }, [results]);

  useEffect(() => {
    void makeTracker(() => configRef.current).trackPageView("search_window");
    let promptSeq = 0;
    const stops = [
      // Each opening starts with its own query (none from the hot key) and
      // the field ready for the keys the person typed on from the hot key,
      // drawn before the back end lets them go: a key taken by the field
      // before the query was emptied would join the last search. Once per
      // opening: heard again, or after a later one, it would empty the
      // field of the keys already given to it.
      listen<{ q?: string | null; files?: string[] | null; opening?: unknown }>("search-window-opened", (payload) => {
        const opening = openingOf(payload);
        if (!startsOpening(opening, lastOpening)) return;
        shown.open();
        flushSync(() => {
          setQuery(payload?.q ?? "");
          setFiles(Array.isArray(payload?.files) ? payload.files : []);
          setSelected(0);
          setPluginPage(null);
        });
        readyField(box, opening, searchFieldReady, "[Search]");
      }),
      listen("search:switch-mode", (payload) => {
        const next = requestedMode(payload);
        if (next) switchMode(next);
      }),
      listen<{ text?: string; autoSubmit?: boolean }>("search:ai-prompt", (payload) => {
        const text = typeof payload?.text === "string" ? payload.text : "";
        if (text.trim() === "") return;
        switchMode("ai");
        setPrompt({ text, autoSubmit: payload?.autoSubmit !== false, seq: ++promptSeq });
      }),
      listen<{ snippetKey?: string; main?: string; payload?: unknown }>("search_plugin:enter", (payload) => {
        if (!payload?.snippetKey) return;
        const key = payload.snippetKey;
        setPluginPage({ snippetKey: key, title: "" });
        void getSnippet(key).then((answer) => {
          const title = answer.kind === "ok" ? (answer.value?.description ?? "") : "";
          setPluginPage((page) => (page?.snippetKey === key ? { ...page, title } : page));
        });
      }),
      listen("search_plugin:exit", () => setPluginPage(null)),
      listen("config:changed", () => setReloads((n) => n + 1)),
    ];
    // The back end holds an opening made before this page listens (as the
    // first one often is) until it does: every opening, the first too,
    // comes as its event.
    return () => stops.forEach((stop) => stop());
  }, [switchMode, shown]);

  // The window's height follows the panel's, down as well as up: the panel
  // is as tall as its content, never held to the window's height, or the
  // window could never grow again once it had shrunk. A plug-in's page
  // keeps the height the program gave the window for it.
  const pluginShown = pluginPage !== null;
  useEffect(() => {
    const el = root.current;
    if (!el || pluginShown || typeof ResizeObserver === "undefined") return;
    let last = 0;
    const observer = new ResizeObserver(() => {
      const heightPx = Math.ceil(el.getBoundingClientRect().height);
      if (heightPx === last || heightPx === 0) return;
      last = heightPx;
      void setWindowHeight(heightPx);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [pluginShown]);

  const hidden = readLocal("tavrel-search-common-hidden-keys");
  const pinnedKeys = pinnedOf(config);
  const rows = query.trim() !== "" ? results : start === "common" ? commonView(results, hidden) : pinnedView(results, pinnedKeys);
  const current = rows[Math.min(selected, rows.length - 1)];

  // A plug-in is opened in the window's plug-in pane rather than expanded;
  // copying still copies the chosen file.
  const run = (row: Result | undefined, copyOnly = false) => {
    if (!row) return;
    if (!copyOnly && !row.plugin) expansions.current += 1;
    return attempt(() => (!copyOnly && row.plugin ? showPlugin(row.snippetKey) : runFile(row.fileKey, copyOnly)));
  };
  const togglePin = (row: Result) =>
    attempt(async () => {
      const keys = pinnedKeys.includes(row.snippetKey) ? pinnedKeys.filter((k) => k !== row.snippetKey) : [...pinnedKeys, row.snippetKey];
      await setPinnedKeys(keys);
    });
  const hide = (row: Result) => {
    writeLocal("tavrel-search-common-hidden-keys", [...hidden, row.fileKey]);
    setReloads((n) => n + 1);
  };
  const leavePlugin = () =>
    attempt(async () => {
      setPluginPage(null);
      await leavePluginPage();
    });

  const onKey = (e: KeyboardEvent) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length > 0) setSelected((s) => (Math.min(s, rows.length - 1) + (e.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      void run(current, e.metaKey || e.ctrlKey);
    } else if (e.key === "Escape") {
      e.preventDefault();
      void attempt(hideWindow);
    }
  };

  return (
    <div className="tvl-panel tvl-search" ref={root}>
      <RadixTabs
        label={t("search.modes")}
        tabs={MODES.map((m) => ({ value: m, label: t(`search.tab.${m}`) }))}
        value={mode}
        onValueChange={(next) => switchMode(next as SearchMode)}
        className="tvl-search-modes"
        rowClassName="tvl-search-tabs"
        panelClassName="tvl-search-body"
      >
        {pluginPage ? (
          <header className="tvl-panel-head">
            <button type="button" onClick={() => void leavePlugin()}>
              {t("search.plugin.back")}
            </button>
            <h1>{pluginPage.title || t("search.plugin.word")}</h1>
          </header>
        ) : mode === "ai" ? (
          <AiTab prompt={prompt} />
        ) : mode === "plugin" ? (
          <PluginTab />
        ) : unavailable !== null ? (
          <NotAvailable command={unavailable} />
        ) : (
          <div className="tvl-search-main" onKeyDown={onKey}>
            <input
              ref={box}
              className="tvl-search-box"
              type="search"
              autoFocus
              aria-label={t("search.placeholder")}
              placeholder={t("search.placeholder")}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            {files.length > 0 && <p className="tvl-hint">{t("search.files", { files: files.join(", ") })}</p>}
            <RadixTabs
              label={t("search.startViews")}
              tabs={START_VIEWS.map((view) => ({ value: view, label: t(`search.${view}`) }))}
              value={start}
              onValueChange={(view) => setStart(view as StartView)}
              listed={query.trim() === ""}
              rowClassName="tvl-search-start"
              panelClassName="tvl-search-panes"
            >
              {rows.length === 0 ? (
                <p className="tvl-empty">{query.trim() === "" && start === "pinned" ? t("search.noPinned") : t("search.noResults")}</p>
              ) : (
                <ResultList
                  rows={rows}
                  current={current}
                  rowKey={resultKey}
                  label={t("search.placeholder")}
                  onPick={setSelected}
                  onRun={(row) => void run(row)}
                  renderRow={(row) => (
                    <>
                      {row.title || row.filename || t("search.untitled")}
                      {row.abbr !== "" && <span className="tvl-abbr"> {row.abbr}</span>}
                    </>
                  )}
                />
              )}
              {current && (
                <section className="tvl-search-preview" aria-label={t("search.preview")}>
                  <pre>{current.content}</pre>
                  <div className="tvl-panel-actions">
                    <button type="button" onClick={() => void togglePin(current)}>
                      {pinnedKeys.includes(current.snippetKey) ? t("search.unpin") : t("search.pin")}
                    </button>
                    {query.trim() === "" && start === "common" && (
                      <button type="button" onClick={() => hide(current)}>
                        {t("search.hide")}
                      </button>
                    )}
                    <button type="button" onClick={() => void run(current, true)}>
                      {t("search.copy")}
                    </button>
                    <button type="button" className="tvl-primary" onClick={() => void run(current)}>
                      {t("search.run")}
                    </button>
                  </div>
                </section>
              )}
            </RadixTabs>
            <PanelError message={error} />
          </div>
        )}
      </RadixTabs>
    </div>
  );
}
