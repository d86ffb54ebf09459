// Hot keys, one page each for snippets, capture and windows, with what this
// desktop says about the permissions the keyboard service needs.
import type { Answer } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import type { ArgsOf, CommandName } from "../../../bridge/bridge";
import type { Config } from "../../../settings/configStore";
import { ConfigForm, useAnswer, type ConfigField } from "../../../settings/form";

/** The commands that store one hot key, as their argument `hotkey`. */
type HotkeyCommand = { [C in CommandName]: "hotkey" extends keyof ArgsOf<C> ? C : never }[CommandName];

// Every such command takes `hotkey`, which the union of them cannot show.
const hotkey = (key: keyof Config, command: HotkeyCommand): ConfigField =>
  ({
    key,
    label: `settings.hotkey.${key}`,
    kind: "hotkey",
    command,
    arg: "hotkey",
  }) as ConfigField;

export const HOTKEY_FIELDS: Record<string, readonly ConfigField[]> = {
  "shortcuts-snippet": [
    hotkey("createSnippetHotkey", "set_create_snippet_hotkey"),
    hotkey("createFromClipboardHotkey", "set_create_from_clipboard_hotkey"),
    hotkey("editLastExpandedHotkey", "set_edit_last_expanded_hotkey"),
    hotkey("reexpandLastHotkey", "set_reexpand_last_hotkey"),
  ],
  "shortcuts-capture": [
    hotkey("captureHotkey", "set_capture_hotkey"),
    hotkey("stopGifRecordingHotkey", "set_stop_gif_recording_hotkey"),
    hotkey("trayFullscreenHotkey", "set_tray_fullscreen_hotkey"),
    hotkey("trayDelayedScreenshotHotkey", "set_tray_delayed_screenshot_hotkey"),
    hotkey("trayWindowHotkey", "set_tray_window_hotkey"),
    hotkey("trayScrollHotkey", "set_tray_scroll_hotkey"),
    hotkey("trayGifHotkey", "set_tray_gif_hotkey"),
  ],
  "shortcuts-window": [
    hotkey("toggleMainWindowHotkey", "set_toggle_main_window_hotkey"),
    hotkey("toggleAppHotkey", "set_toggle_app_hotkey"),
    hotkey("toggleSearchHotkey", "set_toggle_search_hotkey"),
    hotkey("toggleClipboardHotkey", "set_toggle_clipboard_hotkey"),
  ],
};

/** The keyboard service's state; on Linux no per-application permission exists. */
function Permissions() {
  const t = useT();
  const [running] = useAnswer("is_keyboard_running");
  const [trusted] = useAnswer("check_accessibility");
  const state = (answer: typeof running) =>
    answer === null
      ? t("common.loading")
      : answer.kind === "ok"
        ? t(answer.value ? "settings.permission.yes" : "settings.permission.no")
        : answer.kind === "not-available"
          ? t("common.notAvailable.title")
          : answer.message;
  return (
    <section className="tvl-settings-permissions" aria-label={t("settings.permission.title")}>
      <h3>{t("settings.permission.title")}</h3>
      <p data-permission="keyboard">
        {t("settings.permission.keyboard")}: {state(running)}
      </p>
      <p data-permission="accessibility">
        {t("settings.permission.input")}: {state(trusted)}
      </p>
      <p className="tvl-hint">{t("settings.permission.linux")}</p>
    </section>
  );
}

/**
 * Why the desktop did not take each hot key (at start-up or since), by the
 * setting's key; a back end that cannot say gives none.
 */
export function hotkeyFailures(answer: Answer<unknown> | null): Record<string, string> {
  if (answer?.kind !== "ok" || answer.value === null || typeof answer.value !== "object") return {};
  return Object.fromEntries(Object.entries(answer.value as Record<string, unknown>).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

export function KeyboardSettings({ page }: { page: string }) {
  const t = useT();
  const [failures, reloadFailures] = useAnswer("get_hotkey_failures");
  return (
    <ConfigForm fields={HOTKEY_FIELDS[page] ?? []} notes={hotkeyFailures(failures)} onSaved={reloadFailures}>
      <p className="tvl-hint">{t("settings.hotkey.hint")}</p>
      <Permissions />
    </ConfigForm>
  );
}
