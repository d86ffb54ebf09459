// The one virtualiser of the windows' long lists (the snippet list and the
// group tree, the clipboard history, the search panel's hits, a GIF's
// frames): only the rows in view, and a few around them, are drawn, so a
// list of tens of thousands opens and scrolls as fast as one of ten. Each
// list says how tall its rows are and how it is measured; what they all
// ask of the virtualiser is here.
import { useCallback, type RefObject } from "react";
import { useVirtualizer, type VirtualizerOptions } from "@tanstack/react-virtual";

type Options = VirtualizerOptions<HTMLDivElement, HTMLDivElement>;

/** What a list tells its virtualiser: its rows' size, and how it is measured and drawn. */
export type ListWindowOptions = Pick<Options, "estimateSize"> &
  Partial<Pick<Options, "horizontal" | "overscan" | "gap" | "paddingEnd" | "initialRect" | "rangeExtractor" | "observeElementRect" | "observeElementOffset">>;

/**
 * The virtualiser of the list of `items` scrolled by `box`, each row known
 * by `keyOf`, which must stay the same from one drawing to the next.
 */
export function useListWindow<T>(box: RefObject<HTMLDivElement | null>, items: readonly T[], keyOf: (item: T) => string, options: ListWindowOptions) {
  // The virtualiser lays every row out again, reading every key, whenever it
  // is handed a key function it has not seen: one made at each drawing, as
  // the list is drawn at every row a scroll passes, walked the whole list in
  // each of those frames. Made again only with the rows (a chunk appended
  // in place changes the count, which lays the rows out anyway).
  const keyAt = useCallback((index: number) => keyOf(items[index]!), [items, keyOf]);
  return useVirtualizer<HTMLDivElement, HTMLDivElement>({
    ...options,
    count: items.length,
    getScrollElement: () => box.current,
    getItemKey: keyAt,
    // Each list scrolls itself to follow its choice; the virtualiser
    // scrolling it to where it already is as it mounts would lay the page
    // out once more before the first rows are painted.
    scrollToFn: () => {},
  });
}
