import { flushSync } from "react-dom";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { emit, listen, NotAvailableError } from "../../bridge/bridge";
import { NotAvailable } from "../../components/States";
import { ContextMenu, Modal, type ContextMenuHandle, type MenuEntry } from "../../components/ui";
import { makeTracker } from "../../hooks/analytics";
import { useT } from "../../i18n/i18n";
import { imageToDataUrl } from "../../clipboard/imageUrl";
import { useGlobal } from "../../settings/GlobalConfig";
import { observeElementRect, type Rect } from "@tanstack/react-virtual";
import { useListWindow } from "../../hooks/listWindow";
import { clipboardKeyAction, LIST_LAYOUT, navKey, nearEnd, scrollToShow, type ClipboardAction, type KeyInput } from "../../panels/clipboardList";
import { copyItem, filePaths, pasteHoldsKeys, pasteItem, type PasteSettings } from "../../panels/clipboardPaste";
import { openingOf, readyField, startsOpening, useEnterKeysGiveBack } from "../../panels/openings";
import * as api from "./api";
import { ClipboardHistory, takeBootRecorded, type ClipboardEntry, type GroupFilter, type HistoryState } from "./history";
import { PanelError } from "../PanelError";
import { markStep } from "../../perf/timeline";
import "../panels.css";

interface ClipboardSettings extends PasteSettings {
  autoPaste?: string;
}

const PREVIEW_CHARS = 400;
/** Where a pin opens: a little in from the window's corner. */
const pinPlace = () => ({ x: window.screenX + 40, y: window.screenY + 40 });
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
/** A key pressed in a menu or a dialog is theirs: Enter there must not paste, nor Escape hide the panel. */
const inPopup = (target: EventTarget | null) => target instanceof Element && target.closest('[role="menu"], [role="dialog"], [role="alertdialog"]') !== null;
/** Enter on a focused button presses it, as everywhere else; it pastes from the list and the search box. */
const onButton = (input: KeyInput, target: EventTarget | null) => input.key === "Enter" && target instanceof HTMLButtonElement;

/** An image entry's picture, read once and kept while the page lives. */
const pictures = new Map<string, Promise<string | null>>();
function Picture({ item }: { item: ClipboardEntry }) {
  const t = useT();
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const source = item.value.startsWith("data:") || item.value.startsWith("http") ? item.value : (item.path ?? item.value);
    if (!pictures.has(item.id)) pictures.set(item.id, imageToDataUrl(source).catch(() => null));
    void pictures.get(item.id)!.then((url) => live && setSrc(url));
    return () => {
      live = false;
    };
  }, [item]);
  const alt = t("clipboard.image.alt", { width: item.width ?? "?", height: item.height ?? "?" });
  return src ? <img src={src} alt={alt} decoding="async" /> : <p>{alt}</p>;
}

function Body({ item }: { item: ClipboardEntry }) {
  const t = useT();
  if (item.type === "image") return <Picture item={item} />;
  if (item.type === "files") {
    const paths = filePaths(item.value);
    return <p title={paths.join("\n")}>{paths.length === 1 ? paths[0] : `${t("clipboard.files.count", { n: paths.length })}: ${paths.join(", ")}`}</p>;
  }
  const text = item.search || item.value;
  return <p>{text.length > PREVIEW_CHARS ? text.slice(0, PREVIEW_CHARS) : text}</p>;
}

interface RowProps {
  item: ClipboardEntry;
  index: number;
  top: number;
  selected: boolean;
  checked: boolean | null;
  onPick: (index: number, twice: boolean) => void;
  onCheck: (id: string) => void;
}

const Row = memo(function Row({ item, index, top, selected, checked, onPick, onCheck }: RowProps) {
  const style: CSSProperties = { transform: `translateY(${top}px)` };
  return (
    <div
      className="tvl-clipboard-row"
      role="option"
      aria-selected={selected}
      data-clipboard-id={item.id}
      data-index={index}
      style={style}
      onClick={() => onPick(index, false)}
      onDoubleClick={() => onPick(index, true)}
    >
      {checked !== null && <input type="checkbox" checked={checked} onChange={() => onCheck(item.id)} onClick={(e) => e.stopPropagation()} aria-label={item.id} />}
      {item.favorite && <span className="tvl-fav" aria-hidden="true">★</span>}
      <Body item={item} />
      {item.note ? <small>{item.note}</small> : null}
    </div>
  );
});

interface ListProps {
  items: ClipboardEntry[];
  selected: number;
  batch: Set<string> | null;
  listRef: RefObject<HTMLDivElement>;
  onPick: (index: number, twice: boolean) => void;
  onCheck: (id: string) => void;
  onNearEnd: () => void;
  onMenu: (e: ReactMouseEvent) => void;
  onMenuKey: (e: ReactKeyboardEvent) => void;
}

const entryKey = (entry: ClipboardEntry) => entry.id;

/** Whether a list was shown in this page already: only the first one's steps are marked. */
let listShown = false;

/** Only the rows in view and 6 beyond each side exist in the page. */
function VirtualList({ items, selected, batch, listRef, onPick, onCheck, onNearEnd, onMenu, onMenuKey }: ListProps) {
  const t = useT();
  useLayoutEffect(() => {
    // The first measure reads the list's height: the engine lays the page
    // out then, and the step after it says what that first layout cost.
    if (listShown) return;
    listShown = true;
    markStep("list-committed");
    void listRef.current?.clientHeight;
    markStep("list-laid-out");
  }, [listRef]);
  const virtualizer = useListWindow(listRef, items, entryKey, {
    ...LIST_LAYOUT,
    // The first render already holds the rows of the window's height: laid
    // out with the rest of the page in one pass, they are in the first frame
    // that paints it.
    initialRect: { width: 0, height: window.innerHeight },
    // Before layout (and in a page without one) the window's height stands
    // in. A view that shrank keeps the rows it has: taking the few beyond
    // its end out would render and lay the list out once more, and the
    // first measure, before the first frame, always finds the list lower
    // than the window.
    observeElementRect: (instance, cb) => {
      let shown = window.innerHeight;
      return observeElementRect(instance, (rect: Rect) => {
        shown = Math.max(shown, rect.height || window.innerHeight);
        cb({ width: rect.width, height: shown });
      });
    },
  });
  // Keep the selected row in view when the selection moves, its row first
  // arrives or the list starts with another entry (a new view, an entry
  // recorded on top), not when more rows load at its end: the user
  // scrolling on past the selected row must not be thrown back to it by the
  // next page.
  const followed = useRef<{ index: number; first: string } | null>(null);
  const first = items[0]?.id ?? "";
  useLayoutEffect(() => {
    const el = listRef.current;
    const row = virtualizer.measurementsCache[selected];
    if (!el || !row || selected >= items.length) return;
    if (followed.current?.index === selected && followed.current.first === first) return;
    followed.current = { index: selected, first };
    const top = scrollToShow(row.start, row.end, el.scrollTop, el.clientHeight || window.innerHeight);
    if (top !== el.scrollTop) el.scrollTop = top;
  }, [selected, first, items.length, listRef, virtualizer]);

  // The rows a scroll brings are drawn from its event, within the frame that
  // paints it: a render left to a task after the frame would have the engine
  // paint the whole list once more before the next refresh.
  const drawn = virtualizer.getVirtualItems();
  const end = drawn.at(-1)?.index ?? -1;
  // Asked for in a task of its own: the rows a scroll brings are drawn in
  // that frame's callbacks, whose effects run there too, and a call to the
  // back end sent from inside a frame was seen to hold that frame until its
  // answer came. The history asks once however often this fires.
  const asking = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    if (nearEnd(end, items.length) && asking.current === undefined) {
      asking.current = setTimeout(() => {
        asking.current = undefined;
        onNearEnd();
      }, 0);
    }
  }, [end, items.length, onNearEnd]);
  useEffect(() => () => clearTimeout(asking.current), []);

  return (
    <div
      className="tvl-clipboard-list"
      ref={listRef}
      tabIndex={0}
      role="listbox"
      aria-label={t("clipboard.title")}
      onContextMenu={onMenu}
      onKeyDown={onMenuKey}
    >
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {drawn.map(({ index, start }) => {
          const item = items[index]!;
          return (
            <Row
              key={item.id}
              item={item}
              index={index}
              top={start}
              selected={index === selected}
              checked={batch ? batch.has(item.id) : null}
              onPick={onPick}
              onCheck={onCheck}
            />
          );
        })}
      </div>
    </div>
  );
}

const GROUPS: { key: GroupFilter; label: string }[] = [
  { key: null, label: "clipboard.all" },
  { key: "text", label: "clipboard.text" },
  { key: "image", label: "clipboard.image" },
  { key: "files", label: "clipboard.files" },
];

/** The back end holds the keys typed on from every Enter in the panel, whatever its modifiers. */
const everyEnter = () => true;

export default function ClipboardPage() {
  const t = useT();
  const { config: appConfig } = useGlobal();
  const [history] = useState(() => ClipboardHistory.withEarlyPage((s) => setState(s)));
  const [state, setState] = useState<HistoryState>(history.state);
  const [settings, setSettings] = useState<ClipboardSettings>({});
  const [selected, setSelected] = useState(0);
  const [query, setQuery] = useState("");
  const [group, setGroup] = useState<GroupFilter>(null);
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [batch, setBatch] = useState<Set<string> | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const busy = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  // The latest opening the page has started.
  const lastOpening = useRef(0);
  // How many pastes that hold the keys were started: the keys typed on
  // after an Enter are held from its press, and one that started none
  // gives them back to this window.
  const holdingPastes = useRef(0);
  useEnterKeysGiveBack(holdingPastes, everyEnter, api.enterUnused, "[Clipboard]");
  const configRef = useRef(appConfig);
  configRef.current = appConfig;

  const loadSettings = useCallback(async () => {
    const answer = await api.getSettings();
    if (answer.kind === "ok" && answer.value) setSettings(answer.value);
  }, []);

  useEffect(() => {
    document.title = t("clipboard.title");
    void makeTracker(() => configRef.current).trackPageView("clipboard");
    void loadSettings();
    let focusTimer: ReturnType<typeof setTimeout> | undefined;
    // Heard before the first page is asked for: an entry recorded after the
    // store made its answer comes by its event.
    const recorded = listen<ClipboardEntry>("clipboard:item-recorded", (item) => history.recorded(item));
    // Once the page hears new entries itself, those the boot heard meanwhile join the list.
    void recorded.ready.then(() => takeBootRecorded(true).forEach((item) => history.recorded(item)));
    if (!history.started) void history.reload();
    // The back end holds an opening made before this page listens (as the
    // first one, which makes the page, always is) until it does: every
    // opening, the first too, comes as its event.
    const stops = [
      recorded,
      listen("clipboard:history-restored", () => {
        void loadSettings();
        void history.reload();
      }),
      listen<ClipboardSettings>("clipboard-config-updated", (payload) => {
        if (payload && typeof payload === "object") setSettings(payload);
        void history.reload();
      }),
      // Each opening starts with an empty search and its field ready for the
      // keys the person typed on from the hot key, which the back end holds
      // until the page says the field has them for that opening. Once per
      // opening: heard again, or after a later one, it would empty the
      // field of the keys already given to it.
      listen<{ opening?: unknown } | null>("clipboard-opened", (payload) => {
        const opening = openingOf(payload);
        if (!startsOpening(opening, lastOpening)) return;
        clearTimeout(focusTimer);
        flushSync(() => {
          setQuery("");
          setSelected(0);
        });
        if (history.view.query !== "") void history.reload({ query: "" });
        readyField(search, opening, api.searchReady, "[Clipboard]");
      }),
      // The panel opens with the keys in its search field: what the person
      // types searches, and the arrows and Enter still work the list.
      listen("window-focused", () => {
        clearTimeout(focusTimer);
        focusTimer = setTimeout(() => search.current?.focus(), 100);
      }),
    ];
    return () => {
      clearTimeout(focusTimer);
      stops.forEach((stop) => stop());
    };
    // The page starts once; `t` only names the window.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [history, loadSettings]);

  const items = state.items;
  const current = items[Math.min(selected, items.length - 1)];
  // Said once the loaded list is on screen.
  useEffect(() => {
    if (!state.loading) console.info("[Clipboard] List shown:", items.length, "entries");
  }, [items, state.loading]);

  // Fails the user can see: a message, or the not-available state for a missing command.
  const report = useCallback((tag: string, error: unknown) => {
    console.error(tag, messageOf(error));
    if (error instanceof NotAvailableError) setUnavailable(error.command);
    else setMessage(messageOf(error));
  }, []);

  const paste = useCallback(
    async (item: ClipboardEntry | undefined) => {
      if (!item || busy.current) return;
      busy.current = true;
      if (pasteHoldsKeys(settings)) holdingPastes.current += 1;
      setMessage(null);
      try {
        await pasteItem({ ...item, path: item.path ?? undefined }, settings);
      } catch (error) {
        report("[Clipboard] Paste failed:", error);
      } finally {
        busy.current = false;
      }
    },
    [settings, report],
  );

  const act = useCallback(
    async (action: ClipboardAction) => {
      const item = items[selected];
      try {
        switch (action.type) {
          case "select":
            setSelected(action.index);
            return;
          case "activate":
          case "paste":
            return await paste(item);
          case "copy":
            if (item) await copyItem({ ...item, path: item.path ?? undefined }, settings);
            return;
          case "delete":
            if (batch && batch.size > 0) {
              for (const id of batch) await history.remove(id);
              setBatch(new Set());
            } else if (item) {
              await history.remove(item.id);
            }
            setSelected((s) => Math.max(0, Math.min(s, history.state.items.length - 1)));
            return;
          case "edit":
            if (!item) return;
            setEditing({ id: item.id, text: item.value });
            void api.setEditing(true);
            return;
          case "toggle-favorite":
            if (item) await history.toggleFavorite(item.id);
            return;
          case "close":
            await api.hideWindow();
            return;
        }
      } catch (error) {
        report(`[Clipboard] ${action.type} failed:`, error);
      }
    },
    [items, selected, batch, history, settings, paste, report],
  );

  const onKey = useCallback(
    (input: KeyInput, target: EventTarget | null): boolean => {
      if (editing || inPopup(target) || onButton(input, target)) return false;
      const action = clipboardKeyAction(input, {
        count: items.length,
        selected: Math.min(selected, Math.max(0, items.length - 1)),
        autoPaste: settings.autoPaste ?? "double",
        selectedIsText: !!current && current.group === "text",
      });
      if (!action) return false;
      // In the search box these keys edit its text.
      if (isEditable(target) && ["delete", "copy", "edit"].includes(action.type)) return false;
      void act(action);
      return true;
    },
    [editing, items.length, selected, settings.autoPaste, current, act],
  );

  const keyRef = useRef(onKey);
  keyRef.current = onKey;
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!e.isComposing && keyRef.current(e, e.target)) e.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    // Keys the back end forwards while the panel is not the key window.
    const stop = listen<Parameters<typeof navKey>[0]>("clipboard-nav", (payload) => keyRef.current(navKey(payload ?? {}), null));
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      stop();
    };
  }, []);

  const pasteRef = useRef(paste);
  pasteRef.current = paste;
  const autoPaste = settings.autoPaste ?? "double";
  const onPick = useCallback(
    (index: number, twice: boolean) => {
      setSelected(index);
      if (twice === (autoPaste !== "single")) void pasteRef.current(history.state.items[index]);
    },
    [autoPaste, history],
  );
  const onCheck = useCallback((id: string) => {
    setBatch((b) => {
      const next = new Set(b ?? []);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const onNearEnd = useCallback(() => void history.loadMore(), [history]);

  // The row under the pointer becomes the one the menu acts on; from the
  // keyboard's menu key it is the selected row, and the menu opens at it.
  const menu = useRef<ContextMenuHandle>(null);
  const menuOffered = () => menu.current !== null && batch === null && history.state.items.length > 0;
  const openAtSelected = () => {
    const at = (list.current?.querySelector('.tvl-clipboard-row[aria-selected="true"]') ?? list.current)?.getBoundingClientRect();
    if (at) menu.current?.openAt(at.left + 16, at.bottom);
  };
  const onMenu = (e: ReactMouseEvent) => {
    if (!menuOffered()) return;
    e.preventDefault();
    const row = e.target instanceof Element ? e.target.closest<HTMLElement>(".tvl-clipboard-row[data-index]") : null;
    if (row) {
      setSelected(Number(row.dataset.index));
      menu.current?.openAt(e.clientX, e.clientY);
    } else if (e.clientX === 0 && e.clientY === 0) openAtSelected();
    else menu.current?.openAt(e.clientX, e.clientY);
  };
  // The menu key (or Shift+F10) opens it at the chosen row as the key goes
  // down; left to the engine, the menu came only once the key was up, at a
  // point of the engine's choosing.
  const onMenuKey = (e: ReactKeyboardEvent) => {
    if (!(e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) || !menuOffered()) return;
    e.preventDefault();
    openAtSelected();
  };

  const changeView = (view: { query?: string; group?: GroupFilter; favoritesOnly?: boolean }) => {
    setSelected(0);
    void history.reload(view);
  };

  const pin = async (item: ClipboardEntry) => {
    try {
      if (item.type === "image") {
        await api.pinImage({ path: item.path ?? item.value, width: item.width ?? 0, height: item.height ?? 0 }, pinPlace());
      } else {
        await api.pinText(item.search || item.value, pinPlace());
      }
    } catch (error) {
      report("[Clipboard] Pin image failed:", error);
    }
  };

  const openSettings = async () => {
    try {
      await api.showSettingsWindow();
      await emit("settings-navigate", { tab: "clipboard-basic" });
    } catch (error) {
      report("[Clipboard] Open settings failed:", error);
    }
  };

  const saveEdit = async () => {
    if (!editing) return;
    try {
      await history.saveText(editing.id, editing.text);
      setEditing(null);
      void api.setEditing(false);
    } catch (error) {
      report("[Clipboard] Save failed:", error);
    }
  };

  const [clearing, setClearing] = useState(false);
  const keepClearing = useRef<HTMLButtonElement>(null);

  const menuEntries: MenuEntry[] = current
    ? [
        { label: t("clipboard.paste"), onSelect: () => void act({ type: "paste" }) },
        { label: t("clipboard.copy"), onSelect: () => void act({ type: "copy" }) },
        ...(current.group === "text" ? [{ label: t("clipboard.edit"), onSelect: () => void act({ type: "edit" }) }] : []),
        { label: t("clipboard.favorite"), onSelect: () => void act({ type: "toggle-favorite" }) },
        { label: t("clipboard.pin"), onSelect: () => void pin(current) },
        { label: t("clipboard.delete"), onSelect: () => void act({ type: "delete" }) },
      ]
    : [];

  const shown = unavailable ?? state.unavailable;
  if (shown !== null) return <NotAvailable command={shown} />;
  return (
    <div className="tvl-panel tvl-clipboard">
      <h1 className="tvl-visually-hidden">{t("clipboard.title")}</h1>
      <div className="tvl-clipboard-bar">
        <input
          ref={search}
          type="search"
          autoFocus
          aria-label={t("clipboard.search")}
          placeholder={t("clipboard.search")}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            changeView({ query: e.target.value });
          }}
        />
        <select
          aria-label={t("clipboard.all")}
          value={group ?? ""}
          onChange={(e) => {
            const next = (e.target.value || null) as GroupFilter;
            setGroup(next);
            changeView({ group: next });
          }}
        >
          {GROUPS.map((g) => (
            <option key={g.label} value={g.key ?? ""}>
              {t(g.label)}
            </option>
          ))}
        </select>
        <label>
          <input
            type="checkbox"
            checked={favoritesOnly}
            onChange={(e) => {
              setFavoritesOnly(e.target.checked);
              changeView({ favoritesOnly: e.target.checked });
            }}
          />
          {t("clipboard.favorites")}
        </label>
        <button type="button" onClick={() => setBatch((b) => (b ? null : new Set()))}>
          {batch ? t("clipboard.batchDone") : t("clipboard.batch")}
        </button>
        <button type="button" onClick={() => void openSettings()} aria-label={t("clipboard.settings")}>
          ⚙
        </button>
      </div>
      <PanelError message={state.error} />
      {items.length === 0 && !state.loading ? (
        <p className="tvl-empty">{query.trim() ? t("clipboard.noMatch") : t("clipboard.empty")}</p>
      ) : (
        <VirtualList items={items} selected={selected} batch={batch} listRef={list} onPick={onPick} onCheck={onCheck} onNearEnd={onNearEnd} onMenu={onMenu} onMenuKey={onMenuKey} />
      )}
      {editing && (
        <div className="tvl-clipboard-edit">
          <textarea aria-label={t("clipboard.edit")} value={editing.text} onChange={(e) => setEditing({ ...editing, text: e.target.value })} rows={5} autoFocus />
          <button type="button" onClick={() => void saveEdit()}>
            {t("clipboard.save")}
          </button>
          <button
            type="button"
            onClick={() => {
              setEditing(null);
              void api.setEditing(false);
            }}
          >
            {t("clipboard.cancel")}
          </button>
        </div>
      )}
      <PanelError message={message} />
      <footer className="tvl-panel-actions">
        {batch ? (
          <button type="button" disabled={batch.size === 0} onClick={() => void act({ type: "delete" })}>
            {t("clipboard.batchDelete", { n: batch.size })}
          </button>
        ) : (
          current && (
            <>
              <button type="button" onClick={() => void pin(current)}>
                {t("clipboard.pin")}
              </button>
              {current.group === "text" && (
                <button type="button" onClick={() => void api.askAi(current.search || current.value).catch((e) => report("[Clipboard] Ask AI failed:", e))}>
                  {t("clipboard.askAi")}
                </button>
              )}
              <button type="button" onClick={() => void act({ type: "copy" })}>
                {t("clipboard.copy")}
              </button>
              <button type="button" className="tvl-primary" onClick={() => void act({ type: "paste" })}>
                {t("clipboard.paste")}
              </button>
            </>
          )
        )}
        <button type="button" aria-haspopup="dialog" onClick={() => setClearing(true)}>
          {t("clipboard.clear")}
        </button>
      </footer>
      <ContextMenu handle={menu} entries={menuEntries} />
      {clearing && (
        // Deleting is the answer taken on purpose: the keyboard starts on keeping.
        <Modal title={t("clipboard.clearConfirm")} alert onClose={() => setClearing(false)} initialFocus={keepClearing}>
          <div className="tvl-actions">
            <button
              type="button"
              onClick={() => {
                setClearing(false);
                void history.clear().catch((e) => report("[Clipboard] Clear failed:", e));
              }}
            >
              {t("clipboard.clear")}
            </button>
            <button type="button" ref={keepClearing} onClick={() => setClearing(false)}>
              {t("clipboard.cancel")}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
