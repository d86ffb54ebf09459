// One copy of the settings record per window. Pages change settings only
// through commands; the copy is reloaded when the window gains focus, when
// the back end announces a change, and on the bus's refresh request.
import { invoke, listen } from "../bridge/bridge";
import type { Config } from "../bridge/commands";
import { subscribe as busSubscribe } from "../bus/bus";
import { waitForBackend } from "../hooks/readiness";

/** The settings record as the back end writes it. */
export type { Config };

export const REFRESH_DEBOUNCE_MS = 32;

export class ConfigStore {
  config: Config | null = null;
  loaded = false;
  private inflight: Promise<Config | null> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly watchers = new Set<() => void>();

  /** Called after every change of `config` or `loaded`. */
  subscribe(watcher: () => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  /**
   * Loads the record now. Concurrent loads share one call; a failed load
   * keeps the previous record.
   */
  load(): Promise<Config | null> {
    this.inflight ??= (async () => {
      try {
        if (!(await waitForBackend())) return this.config;
        this.config = await invoke("get_config");
      } catch (error) {
        console.error("Failed to get config:", (error as Error).message);
      } finally {
        this.loaded = true;
        this.inflight = null;
        for (const watcher of [...this.watchers]) watcher();
      }
      return this.config;
    })();
    return this.inflight;
  }

  /** Reloads after 32 ms without a further request: bursts load once. */
  refresh(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.load();
    }, REFRESH_DEBOUNCE_MS);
  }

  /** Loads once and follows the refresh rules; the result stops following. */
  start(): () => void {
    void this.load();
    const refresh = () => this.refresh();
    window.addEventListener("focus", refresh);
    const stops = [
      listen("config:changed", refresh),
      listen("cloud-auth-changed", refresh),
      busSubscribe((m) => m.channel === "global" && m.type === "refreshConfig", refresh),
    ];
    return () => {
      window.removeEventListener("focus", refresh);
      for (const stop of stops) stop();
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
    };
  }
}
