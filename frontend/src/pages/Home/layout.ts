// Which panes of the main window are shown: the group tree, the snippet
// list, and in the editor area the group editor, the snippet editor or the
// welcome page. The choice is kept for the next start; what the user does
// (choosing a group, opening a snippet) shows the pane it needs.
import { useCallback, useState } from "react";
import { DEFAULT_LAYOUT, readLocal, readOptional, writeLocal, type PaneLayout } from "../../storage/local";

export type Pane = keyof PaneLayout;

export type LayoutStep =
  | { kind: "toggle"; pane: Pane }
  | { kind: "groupsChosen" }
  | { kind: "snippetOpened" }
  | { kind: "snippetClosed" }
  | { kind: "groupEditor"; shown: boolean };

const anyShown = (layout: PaneLayout) => Object.values(layout).some(Boolean);

/** The layout after one step; a toggle that would leave nothing shown is refused. */
export function nextLayout(layout: PaneLayout, step: LayoutStep): PaneLayout {
  switch (step.kind) {
    case "toggle": {
      const next = { ...layout, [step.pane]: !layout[step.pane] };
      return anyShown(next) ? next : layout;
    }
    case "groupsChosen":
      return layout.snippet ? layout : { ...layout, snippet: true };
    case "snippetOpened":
      return { ...layout, snippetEditor: true, groupEditor: false, welcome: false };
    case "snippetClosed":
      return { ...layout, snippetEditor: false, welcome: !layout.groupEditor };
    case "groupEditor":
      if (step.shown) return { ...layout, groupEditor: true, welcome: false };
      return { ...layout, groupEditor: false, welcome: layout.welcome || !layout.snippetEditor };
  }
}

/** Focused on the editor: neither the group tree nor the snippet list shows. */
export function isFocused(layout: PaneLayout): boolean {
  return !layout.group && !layout.snippet;
}

/**
 * The editor alone, the layout before it kept in "tsc-last-layout"; from
 * there, back to that layout (or the default one when it was focused too).
 */
export function toggleFocus(layout: PaneLayout, last: PaneLayout): { layout: PaneLayout; last: PaneLayout } {
  if (isFocused(layout)) return { layout: isFocused(last) ? { ...DEFAULT_LAYOUT } : last, last };
  return { layout: { ...layout, group: false, snippet: false }, last: layout };
}

/**
 * The layout of the main window. At a first start (nothing kept yet) a
 * group already chosen shows its snippet list.
 */
export function usePaneLayout(groupsChosen: boolean) {
  const [layout, setLayout] = useState<PaneLayout>(() => {
    const kept = readLocal("tsc-layout");
    return readOptional("tsc-layout") === null && groupsChosen ? nextLayout(kept, { kind: "groupsChosen" }) : kept;
  });
  const step = useCallback((s: LayoutStep) => {
    setLayout((current) => {
      const next = nextLayout(current, s);
      if (next !== current) writeLocal("tsc-layout", next);
      return next;
    });
  }, []);
  const focus = useCallback(() => {
    setLayout((current) => {
      const { layout: next, last } = toggleFocus(current, readLocal("tsc-last-layout"));
      writeLocal("tsc-last-layout", last);
      writeLocal("tsc-layout", next);
      return next;
    });
  }, []);
  return { layout, step, focus };
}
