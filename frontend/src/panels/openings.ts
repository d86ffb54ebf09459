// The keys a person types on into a panel the back end opens for them (the
// search window, the clipboard history): held from the hot key until the
// panel's search field, emptied for that opening, has them, and from an
// Enter until the text it puts in has landed.
import { useEffect, type RefObject } from "react";

/** The number of the opening `payload` tells of; null when it names none. */
export const openingOf = (payload: { opening?: unknown } | null | undefined): number | null =>
  typeof payload?.opening === "number" && Number.isSafeInteger(payload.opening) ? payload.opening : null;

/**
 * Whether the page starts the opening numbered `opening` (null: one that
 * names none, always started): once each, and never one older than the
 * latest started, whose number `latest` keeps. Heard again, or after a
 * later one, it would empty the field of the keys already given to it.
 */
export function startsOpening(opening: number | null, latest: { current: number }): boolean {
  if (opening === null) return true;
  if (opening <= latest.current) return false;
  latest.current = opening;
  return true;
}

/**
 * Puts the keys in the search field `box` and tells the back end, with
 * `ready`, that it has them for the opening numbered `opening` (none for
 * one that names none): the keys the person typed on from the hot key
 * wait for this.
 */
export function readyField(box: RefObject<HTMLInputElement | null>, opening: number | null, ready: (opening: number) => Promise<unknown>, tag: string): void {
  box.current?.focus();
  if (opening === null) return;
  void ready(opening).catch((error: unknown) => console.warn(`${tag} search ready:`, error instanceof Error ? error.message : String(error)));
}

/**
 * The back end holds the keys typed on after an Enter `held` says it holds
 * for, from the key's press, for the text the Enter puts in to come first.
 * Once every handler of such an Enter has run without `started` growing
 * (the Enter put nothing in), `unused` gives them back to this window.
 * `held` and `unused` are read once.
 */
export function useEnterKeysGiveBack(started: { readonly current: number }, held: (e: KeyboardEvent) => boolean, unused: () => Promise<unknown>, tag: string): void {
  useEffect(() => {
    const onEnter = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || !held(e)) return;
      const before = started.current;
      // After every handler of this key has run.
      setTimeout(() => {
        if (started.current === before) void unused().catch((error: unknown) => console.warn(`${tag} enter:`, error instanceof Error ? error.message : String(error)));
      }, 0);
    };
    window.addEventListener("keydown", onEnter, true);
    return () => window.removeEventListener("keydown", onEnter, true);
    // Read once, as said.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [started]);
}
