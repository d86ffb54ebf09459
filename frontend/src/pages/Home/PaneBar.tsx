// The switches of the main window's panes, and the way to the settings,
// which a desktop without a tray offers nowhere else.
import { DEFAULT_SETTINGS_SHORTCUT } from "../../hooks/appServices";
import { useT } from "../../i18n/i18n";
import { hotkeyLabel } from "../../settings/hotkeyText";
import type { PaneLayout } from "../../storage/local";
import { showSettingsWindow } from "./api";
import { isFocused, type Pane } from "./layout";

const SWITCHED: readonly Pane[] = ["group", "snippet", "snippetEditor", "welcome"];

/** The settings shortcut as the desktop names it: the user's own, or Ctrl+comma. */
export function settingsShortcutLabel(configured: unknown): string {
  return hotkeyLabel(typeof configured === "string" && configured.trim() !== "" ? configured : DEFAULT_SETTINGS_SHORTCUT);
}

export function PaneBar({
  layout,
  onToggle,
  onFocus,
  settingsShortcut,
}: {
  layout: PaneLayout;
  onToggle: (pane: Pane) => void;
  onFocus: () => void;
  settingsShortcut?: unknown;
}) {
  const t = useT();
  const shortcut = settingsShortcutLabel(settingsShortcut);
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
      <span className="tvl-bar-spacer" />
      <button
        type="button"
        data-open="settings"
        title={t("home.settings.tooltip", { shortcut })}
        aria-keyshortcuts={shortcut.replace("Ctrl", "Control").replace(/\+,$/, "+Comma")}
        onClick={() => void showSettingsWindow()}
      >
        {t("home.settings.open")}
      </button>
    </div>
  );
}
