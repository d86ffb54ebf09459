// The switches of the main window's panes.
import { useT } from "../../i18n/i18n";
import type { PaneLayout } from "../../storage/local";
import { isFocused, type Pane } from "./layout";

const SWITCHED: readonly Pane[] = ["group", "snippet", "snippetEditor", "welcome"];

export function PaneBar({ layout, onToggle, onFocus }: { layout: PaneLayout; onToggle: (pane: Pane) => void; onFocus: () => void }) {
  const t = useT();
  return (
    <div className="tvl-toolbar tvl-pane-bar" role="toolbar" aria-label={t("home.panes.label")} style={{ gridColumn: "1 / -1" }}>
      {SWITCHED.map((pane) => (
        <button key={pane} type="button" aria-pressed={layout[pane]} onClick={() => onToggle(pane)}>
          {t(`home.panes.${pane}`)}
        </button>
      ))}
      <button type="button" aria-pressed={isFocused(layout)} onClick={onFocus}>
        {t("home.panes.focus")}
      </button>
    </div>
  );
}
