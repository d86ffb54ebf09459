// The clipboard panel's list without its markup: pages of 50 entries from
// the store, a search, and the patches that events and the user's actions
// make to what is already loaded.
import { listen, NotAvailableError, takeEarlyListen, type Subscription } from "../../bridge/bridge";
import { clearHistory, deleteItem, historyPage, saveText, setFavorite } from "./api";
import type { ClipboardItem } from "../../clipboard/recorder";
import { markStep } from "../../perf/timeline";

/** A stored entry as the store sends it (the recorder's item with the store's own fields). */
export type ClipboardEntry = Omit<ClipboardItem, "subtype" | "path" | "width" | "height"> & {
  subtype?: string | null;
  width?: number | null;
  height?: number | null;
  note?: string | null;
  path?: string | null;
};

export type GroupFilter = "text" | "image" | "files" | null;

export interface HistoryView {
  group: GroupFilter;
  favoritesOnly: boolean;
  query: string;
}

export interface HistoryState {
  items: ClipboardEntry[];
  /** More entries may follow those loaded. */
  more: boolean;
  loading: boolean;
  unavailable: string | null;
  error: string | null;
}

export const PAGE_SIZE = 50;

type Page = { items: ClipboardEntry[]; received: number };
const DEFAULT_VIEW: HistoryView = { group: null, favoritesOnly: false, query: "" };

/** Resolves at the start of the next frame (in a page without frames, on the next task). */
const frameStart = () =>
  new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Whether an entry belongs in a view (the query is the store's to match). */
export function inView(item: ClipboardEntry, view: HistoryView): boolean {
  return (view.group === null || item.group === view.group) && (!view.favoritesOnly || item.favorite);
}

/** One page of the store for a view: what the view shows of it, and how many entries it held. */
async function fetchPage(view: HistoryView, offset: number): Promise<Page> {
  const answer = await historyPage(view, offset, PAGE_SIZE);
  const page = Array.isArray(answer) ? answer : [];
  // The store's search knows no favourites or groups: the view filters its pages.
  return { items: page.filter((item) => inView(item, view)), received: page.length };
}

let early: Promise<Page | null> | null = null;
/** The early page once it is here, until a page takes it. */
let arrived: Page | null = null;
/**
 * Entries recorded since the early page was asked for, kept until the page
 * listens itself: the store's answer holds only those recorded before it
 * was made, and the page listens a render later.
 */
let bootRecorded: ClipboardEntry[] = [];
let bootListen: Subscription | null = null;

const isEntry = (item: unknown): item is ClipboardEntry =>
  typeof item === "object" && item !== null && typeof (item as ClipboardEntry).id === "string";

/**
 * Asks for the first page of the unfiltered list while the window still
 * boots, so that it is on its way before the page renders; the page's first
 * load takes it (once), or asks again when it failed. Listens for new
 * entries first, so none recorded after the answer was made is missed.
 */
export function prefetchHistory(): void {
  if (early) return;
  bootRecorded = [];
  const heard = (item: unknown) => {
    if (isEntry(item)) bootRecorded.push(item);
  };
  // The page's start may have listened and asked already: its answer is
  // then the one `fetchPage` takes.
  bootListen = takeEarlyListen("clipboard:item-recorded", heard) ?? listen("clipboard:item-recorded", heard);
  const asked = bootListen.ready.then(() => fetchPage(DEFAULT_VIEW, 0)).catch(() => null);
  early = asked;
  void asked.then((page) => {
    if (early === asked) arrived = page;
  });
}

/**
 * The entries recorded since the early page was asked for, handed out once;
 * with `last`, the boot's own listening ends (the page listens by then).
 */
export function takeBootRecorded(last = false): ClipboardEntry[] {
  const taken = bootRecorded;
  bootRecorded = [];
  if (last) {
    bootListen?.();
    bootListen = null;
  }
  return taken;
}

function takeEarly(view: HistoryView): Promise<Page | null> | null {
  const taken = early;
  early = null;
  arrived = null;
  const unfiltered = view.group === null && !view.favoritesOnly && view.query.trim() === "";
  return unfiltered ? taken : null;
}

/**
 * The list with a newly recorded entry on top: an entry already listed with
 * the same hash (or id) moves there, carrying the new record.
 */
export function withRecorded(items: readonly ClipboardEntry[], item: ClipboardEntry): ClipboardEntry[] {
  const rest = items.filter((i) => i.id !== item.id && (item.hash === "" || i.hash !== item.hash));
  return [item, ...rest];
}

export class ClipboardHistory {
  state: HistoryState = { items: [], more: true, loading: false, unavailable: null, error: null };
  view: HistoryView = { ...DEFAULT_VIEW };
  private seq = 0;
  /** How many entries the store has sent for this view: the next page's offset. */
  private fetched = 0;
  private readonly onChange: (state: HistoryState) => void;
  /** The first page came with the history (`withEarlyPage`): the page need not load it. */
  started = false;

  constructor(onChange: (state: HistoryState) => void = () => {}) {
    this.onChange = onChange;
  }

  /**
   * A history holding the first page asked for as the window booted, when
   * that answer is already here: the page then shows the list in its first
   * frame instead of painting an empty panel and then the list (each first
   * paint of text is slow in a new page). `started` says whether it did.
   */
  static withEarlyPage(onChange?: (state: HistoryState) => void): ClipboardHistory {
    const history = new ClipboardHistory(onChange);
    const page = arrived;
    // The page loads its first page at once: until then the list is
    // loading, not empty (the panel must not say the history is empty
    // while its answer is on the way).
    if (page === null) {
      history.state = { ...history.state, loading: true };
      return history;
    }
    early = null;
    arrived = null;
    markStep("history-answer");
    history.fetched = page.received;
    history.state = { ...history.state, items: history.withLater(page.items, takeBootRecorded()), more: page.received > 0 };
    history.started = true;
    return history;
  }

  /** Entries recorded while a first page is on its way: its answer may predate them. */
  private inflight: ClipboardEntry[] | null = null;

  /** A first page with the entries recorded after it was asked for on top. */
  private withLater(items: ClipboardEntry[], later: readonly ClipboardEntry[]): ClipboardEntry[] {
    if (this.view.query.trim() !== "") return items;
    return later.filter((item) => inView(item, this.view)).reduce(withRecorded, items);
  }

  private set(next: Partial<HistoryState>) {
    this.state = { ...this.state, ...next };
    this.onChange(this.state);
  }

  private page(offset: number): Promise<Page> {
    return fetchPage(this.view, offset);
  }

  /** Loads the first page of a view; an answer overtaken by a newer request is dropped. */
  async reload(view: Partial<HistoryView> = {}): Promise<void> {
    this.view = { ...this.view, ...view };
    const seq = ++this.seq;
    this.inflight = [];
    this.set({ loading: true, error: null });
    try {
      const prefetched = takeEarly(this.view);
      const page = (prefetched && (await prefetched)) || null;
      const later = prefetched ? takeBootRecorded() : [];
      const { items, received } = page ?? (await this.page(0));
      markStep("history-answer");
      if (seq !== this.seq) return;
      this.fetched = received;
      const shown = this.withLater(items, [...later, ...(this.inflight ?? [])]);
      this.inflight = null;
      this.set({ items: shown, more: received > 0, loading: false, unavailable: null });
    } catch (error) {
      if (seq !== this.seq) return;
      this.failed(error);
    }
  }

  /** The view (its `seq`) whose next page is on its way; null: none is. */
  private moreFor: number | null = null;

  /**
   * Appends the next page when more may follow, in one change at the start
   * of a frame: no loading state is shown for it (the rows loaded stay in
   * view meanwhile), and the list is drawn again right after that frame's
   * paint, with a whole frame's time before the next one, where an answer
   * taken in the moment it came could hold the next frame while the user
   * scrolls.
   */
  async loadMore(): Promise<void> {
    if (this.state.loading || !this.state.more || this.moreFor === this.seq) return;
    const seq = this.seq;
    this.moreFor = seq;
    try {
      const known = new Set(this.state.items.map((i) => i.id));
      let fresh: ClipboardEntry[] = [];
      let received = 0;
      // A filtered page may show nothing: read on until one shows something or the store ends.
      do {
        const page = await this.page(this.fetched);
        if (seq !== this.seq) return;
        received = page.received;
        this.fetched += received;
        fresh = page.items.filter((i) => !known.has(i.id));
      } while (fresh.length === 0 && received > 0);
      await frameStart();
      if (seq !== this.seq) return;
      // Entries recorded or removed meanwhile are in the items by now.
      const shown = new Set(this.state.items.map((i) => i.id));
      this.set({ items: [...this.state.items, ...fresh.filter((i) => !shown.has(i.id))], more: received > 0 });
    } catch (error) {
      if (seq !== this.seq) return;
      this.failed(error);
    } finally {
      if (this.moreFor === seq) this.moreFor = null;
    }
  }

  private failed(error: unknown) {
    console.warn("[Clipboard] Loading the history failed:", messageOf(error));
    if (error instanceof NotAvailableError) this.set({ loading: false, unavailable: error.command });
    else this.set({ loading: false, error: messageOf(error) });
  }

  /** A newly recorded entry: on top when it belongs to the view. */
  recorded(item: ClipboardEntry | null) {
    if (!isEntry(item)) return;
    this.inflight?.push(item);
    if (this.view.query.trim() !== "" || !inView(item, this.view)) return;
    this.set({ items: withRecorded(this.state.items, item) });
  }

  async remove(id: string): Promise<void> {
    await deleteItem(id);
    this.set({ items: this.state.items.filter((i) => i.id !== id) });
  }

  async toggleFavorite(id: string): Promise<void> {
    const item = this.state.items.find((i) => i.id === id);
    if (!item) return;
    await setFavorite(id, !item.favorite);
    this.patch(id, { favorite: !item.favorite });
    if (this.view.favoritesOnly && item.favorite) this.set({ items: this.state.items.filter((i) => i.id !== id) });
  }

  async saveText(id: string, value: string): Promise<void> {
    await saveText(id, value);
    this.patch(id, { value, search: value });
  }

  async clear(): Promise<void> {
    await clearHistory();
    await this.reload();
  }

  private patch(id: string, change: Partial<ClipboardEntry>) {
    this.set({ items: this.state.items.map((i) => (i.id === id ? { ...i, ...change } : i)) });
  }
}
