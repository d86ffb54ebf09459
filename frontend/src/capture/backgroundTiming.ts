// The monitor image's way to the overlay, measured and prepared: the
// loopback server is woken once its port is known, so the first real
// fetch does not pay for its start, and each image shown is reported with
// its timing marks to the program's log. Neither may disturb the capture:
// their failures are dropped.
import { useCallback, useEffect, useRef } from "react";
import { listen, request } from "../bridge/bridge";

/** What of a "capture-background-ready" event the marks need. */
export interface TimedBackground {
  path?: string;
  format?: string;
  token?: number;
  monitorId?: unknown;
  dispatchMs?: number;
  sentAtMs?: number;
  httpPort?: number;
}

export const WARM_UP_TOKEN = 0;

/** How the pixels of an image came (the loopback route, the command, the file), and when they were in. */
export interface FetchMarks {
  way: string;
  at: number;
}

export type Fetcher = (url: string) => Promise<unknown>;

const keyOf = (e: TimedBackground) => `${e.path ?? ""}|${e.token ?? ""}`;
const numberOr = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/**
 * The report of one image: the back end's own time to send it, the time
 * the event took to arrive, from there to its pixels in (and by which
 * way) and to the painted image, and in all (marks the event does not
 * carry are null).
 */
export function backgroundReport(e: TimedBackground, receivedAt: number | null, shownAt: number, fetched?: FetchMarks): string {
  const sentAt = numberOr(e.sentAtMs);
  return JSON.stringify({
    mark: "background-shown",
    format: e.format ?? "lz4",
    way: fetched?.way ?? null,
    fetchMs: fetched !== undefined && receivedAt !== null ? fetched.at - receivedAt : null,
    token: numberOr(e.token),
    monitorId: e.monitorId ?? null,
    dispatchMs: numberOr(e.dispatchMs),
    transitMs: sentAt !== null && receivedAt !== null ? receivedAt - sentAt : null,
    loadMs: receivedAt !== null ? shownAt - receivedAt : null,
    totalMs: sentAt !== null ? shownAt - sentAt : null,
  });
}

const defaultFetch: Fetcher = (url) => fetch(url);

/**
 * Wakes the loopback server of each port once: the port the back end
 * names at start and any port an image event names later. Answers the
 * function the page calls when it has painted an image, which sends that
 * image's report.
 */
export function useBackgroundTiming(fetcher: Fetcher = defaultFetch): (e: TimedBackground, fetched?: FetchMarks) => void {
  const received = useRef(new Map<string, number>());
  const warmed = useRef(new Set<number>());

  useEffect(() => {
    let live = true;
    const warm = (port: unknown) => {
      if (!live || typeof port !== "number" || !Number.isInteger(port) || port <= 0 || warmed.current.has(port)) return;
      warmed.current.add(port);
      void Promise.resolve()
        .then(() => fetcher(`http://127.0.0.1:${port}/capture-background/${WARM_UP_TOKEN}`))
        .catch(() => undefined);
    };
    void request("get_capture_bg_http_port").then((a) => a.kind === "ok" && warm(a.value));
    const stop = listen<TimedBackground | null>("capture-background-ready", (e) => {
      if (!e) return;
      received.current.set(keyOf(e), Date.now());
      warm(e.httpPort);
    });
    return () => {
      live = false;
      stop();
    };
  }, [fetcher]);

  return useCallback((e: TimedBackground, fetched?: FetchMarks) => {
    const key = keyOf(e);
    const at = received.current.get(key) ?? null;
    received.current.delete(key);
    void request("capture_perf_report", { payload: backgroundReport(e, at, Date.now(), fetched) });
  }, []);
}
