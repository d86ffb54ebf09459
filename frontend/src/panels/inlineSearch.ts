// The inline-search list: candidates the back end sends, keys it forwards
// from the keyboard listener, and keys typed while the panel has focus. The
// page component only renders `state` and feeds events in.
import { invoke, listen, NotAvailableError, type Unlisten } from "../bridge/bridge";

export interface Candidate {
  fileKey: string;
  [display: string]: unknown;
}

export interface InlineSearchState {
  keyword: string;
  candidates: Candidate[];
  selected: number;
  /** A message after a failure the user caused; cleared by the next list. */
  error: string | null;
  /** A command this build has no body for: the panel cannot work. */
  unavailable: string | null;
}

export const emptyState = (): InlineSearchState => ({ keyword: "", candidates: [], selected: 0, error: null, unavailable: null });

/** Moves the selection one step, wrapping at both ends. */
export function cycle(selected: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (selected + step + count) % count;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class InlineSearchController {
  state: InlineSearchState = emptyState();
  private running = false;
  private refreshSeq = 0;
  private readonly onChange: (state: InlineSearchState) => void;

  constructor(onChange: (state: InlineSearchState) => void = () => {}) {
    this.onChange = onChange;
  }

  /** Subscribes, then tells the back end the page is ready (it holds a request until then). */
  start(): Unlisten {
    const stops = [
      listen<{ keyword?: string; candidates?: Candidate[] }>("inline-search:show", (p) => this.show(p)),
      listen<string>("inline-search:key", (key) => void this.forwardedKey(key)),
    ];
    // The back end sends what it holds as soon as it hears this: only once
    // both subscriptions hold.
    void Promise.all(stops.map((s) => s.ready))
      .then(() => invoke("inline_search_ready"))
      .catch((error) => {
        console.warn("[InlineSearch] Failed to notify ready:", messageOf(error));
        this.failed(error);
      });
    return () => stops.forEach((stop) => stop());
  }

  private set(next: Partial<InlineSearchState>) {
    this.state = { ...this.state, ...next };
    this.onChange(this.state);
  }

  /** Records a command this build lacks; other failures are the caller's to report. */
  private failed(error: unknown) {
    if (error instanceof NotAvailableError) this.set({ unavailable: error.command });
  }

  show(payload: { keyword?: string; candidates?: Candidate[] } | null) {
    // A list the back end sends is newer than any refresh still under way.
    this.refreshSeq++;
    this.set({
      keyword: payload?.keyword ?? "",
      candidates: Array.isArray(payload?.candidates) ? payload.candidates : [],
      selected: 0,
      error: null,
    });
  }

  /** Selects an entry the user pointed at. */
  select(index: number) {
    if (index >= 0 && index < this.state.candidates.length) this.set({ selected: index });
  }

  /** A key the keyboard listener forwarded while inline search is active. */
  async forwardedKey(key: string): Promise<void> {
    switch (key) {
      case "ArrowDown":
      case "ArrowUp":
        this.set({ selected: cycle(this.state.selected, this.state.candidates.length, key === "ArrowDown" ? 1 : -1) });
        return;
      case "Enter":
      case "Tab":
        return this.run();
      case "Escape":
        return this.exit();
    }
  }

  /** A key typed into the panel itself: edits the keyword; the other keys act as forwarded ones. */
  async typedKey(event: { key: string; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }): Promise<void> {
    if (event.key === "Backspace") {
      if (this.state.keyword === "") return;
      return this.refresh(Array.from(this.state.keyword).slice(0, -1).join(""));
    }
    if (event.key.length > 0 && Array.from(event.key).length === 1 && !event.ctrlKey && !event.metaKey) {
      return this.refresh(this.state.keyword + event.key);
    }
    return this.forwardedKey(event.key);
  }

  /** Asks for the candidates of a new keyword; an answer overtaken by a newer one is dropped. */
  async refresh(keyword: string): Promise<void> {
    const seq = ++this.refreshSeq;
    this.set({ keyword });
    try {
      const candidates = await invoke("update_inline_search_candidates", { keyword });
      if (seq !== this.refreshSeq) return;
      this.set({ candidates: Array.isArray(candidates) ? candidates : [], selected: 0, error: null });
    } catch (error) {
      if (seq !== this.refreshSeq) return;
      console.warn("[InlineSearch] Refresh candidates failed:", messageOf(error));
      this.set({ error: messageOf(error) });
      this.failed(error);
    }
  }

  /** Runs the selected entry once; further requests are ignored until it returns. */
  async run(): Promise<void> {
    const candidate = this.state.candidates[this.state.selected];
    if (!candidate || this.running) return;
    this.running = true;
    try {
      await invoke("execute_inline_search", { fileKey: candidate.fileKey });
      await this.hide();
      this.set(emptyState());
    } catch (error) {
      console.warn("[InlineSearch] Execution failed:", messageOf(error));
      this.set({ error: messageOf(error) });
      this.failed(error);
    } finally {
      this.running = false;
    }
  }

  async exit(): Promise<void> {
    try {
      await invoke("exit_inline_search");
    } catch (error) {
      console.warn("[InlineSearch] Exit failed:", messageOf(error));
    }
    await this.hide();
  }

  private async hide() {
    await invoke("plugin:window|hide").catch((error) => console.warn("[InlineSearch] Hide failed:", messageOf(error)));
  }
}
