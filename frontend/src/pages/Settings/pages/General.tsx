// General settings: the interface (window, sounds, language, analytics,
// custom style) and the triggers of expansion.
import { useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { pasteKeys, saveConfig, setCaretBounds, setStartupConfig } from "../api";
import { AnswerState } from "../../../components/States";
import type { Config } from "../../../settings/configStore";
import { AppList } from "../AppList";
import { useT } from "../../../i18n/i18n";
import { LANGUAGE_KEY } from "../../../i18n/language";
import { readLocal, writeLocal } from "../../../storage/local";
import { useGlobal } from "../../../settings/GlobalConfig";
import { ConfigForm, SettingRow, type ConfigField } from "../../../settings/form";
import { INTERFACE_FIELDS } from "../../../settings/interfaceFields";

export const TRIGGER_FIELDS: readonly ConfigField[] = [
  { key: "triggerKeys", label: "settings.trigger.keys", kind: "keys", command: "set_trigger_keys", arg: "keys" },
  {
    key: "triggerMatchType",
    label: "settings.trigger.matchType",
    kind: "select",
    command: "set_trigger_match_type",
    arg: "matchType",
    options: [
      { value: "right", label: "settings.trigger.match.right" },
      { value: "left", label: "settings.trigger.match.left" },
    ],
  },
  { key: "wordBoundary", label: "settings.trigger.wordBoundary", kind: "switch", command: "set_word_boundary", arg: "enable" },
  { key: "adaptiveCase", label: "settings.trigger.adaptiveCase", kind: "switch", command: "set_adaptive_case", arg: "enable" },
  { key: "keepTriggerKey", label: "settings.trigger.keepKey", kind: "switch", command: "set_keep_trigger_key", arg: "enable" },
  { key: "enableNeedTriggerKey", label: "settings.trigger.needKey", kind: "switch", command: "set_enable_need_trigger_key", arg: "enable" },
  { key: "enableShortcut", label: "settings.trigger.shortcut", kind: "switch", command: "set_enable_shortcut", arg: "enable" },
  { key: "enableSuggestedSnippets", label: "settings.trigger.suggestions", kind: "switch", command: "set_enable_suggested_snippets", arg: "enable" },
  { key: "tabstopJumpEnabled", label: "settings.trigger.tabstops", kind: "switch", command: "set_tabstop_jump_enabled", arg: "enabled" },
  { key: "tabstopJumpKeys", label: "settings.trigger.tabstopKeys", kind: "keys", command: "set_tabstop_jump_keys", arg: "keys" },
  { key: "enableInlineSearch", label: "settings.trigger.inlineSearch", kind: "switch", command: "set_enable_inline_search", arg: "enable" },
  { key: "inlineSearchPrefix", label: "settings.trigger.inlineSearchPrefix", kind: "text", command: "set_inline_search_prefix", arg: "prefix" },
  {
    key: "inlineSearchPosition",
    label: "settings.trigger.inlineSearchPosition",
    kind: "select",
    command: "set_inline_search_position",
    arg: "position",
    options: [
      { value: "caret", label: "settings.trigger.position.caret" },
      { value: "mouse", label: "settings.trigger.position.mouse" },
    ],
  },
  {
    key: "fillinWindowPosition",
    label: "settings.trigger.fillinPosition",
    kind: "select",
    command: "set_fillin_window_position",
    arg: "position",
    options: [
      { value: "center", label: "settings.trigger.position.center" },
      { value: "cursor", label: "settings.trigger.position.mouse" },
    ],
  },
  { key: "searchWelcomeText", label: "settings.trigger.welcomeText", kind: "text", command: "set_search_welcome_text", arg: "text" },
  { key: "searchWindowDefaultWidth", label: "settings.trigger.searchWidth", kind: "number", command: "set_search_window_default_width", arg: "width", min: 200, max: 4000 },
  { key: "searchPluginDefaultHeight", label: "settings.trigger.pluginHeight", kind: "number", command: "set_search_plugin_default_height", arg: "height", min: 100, max: 4000 },
];

/** The start-up switches, in the order the record keeps them; a missing one is on. */
export const STARTUP_SWITCHES = [
  { key: "preheatCaptureWindow", label: "settings.startup.captureWindow" },
  { key: "preheatSearchWindow", label: "settings.startup.searchWindow" },
  { key: "enableClipboardIndex", label: "settings.startup.clipboardIndex" },
  { key: "enableStats", label: "settings.startup.stats" },
  { key: "enablePeriodicCleanup", label: "settings.startup.cleanup" },
] as const;

function startupSwitches(stored: unknown): Record<string, boolean> {
  const record = stored !== null && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  return Object.fromEntries(STARTUP_SWITCHES.map(({ key }) => [key, record[key] !== false]));
}

/** The switches are written as one record, so each change sends all five. */
function StartupSwitches() {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const current = startupSwitches(config?.startupConfig);
  return (
    <div className="tvl-settings-group" data-part="startup">
      <h3>{t("settings.startup.title")}</h3>
      {STARTUP_SWITCHES.map(({ key, label }) => (
        <SettingRow
          key={key}
          field={{ key: `startup-${key}`, label, kind: "switch" }}
          value={current[key]}
          save={async (on) => {
            const answer = await setStartupConfig({ ...current, [key]: on });
            if (answer.kind === "ok") await getConfig();
            return answer;
          }}
        />
      ))}
      <p className="tvl-hint">{t("settings.startup.hint")}</p>
    </div>
  );
}

const CARET_BOUNDS = [
  { key: "inlineSearchCaretMaxWidth", label: "settings.trigger.caretMaxWidth", fallback: 1200 },
  { key: "inlineSearchCaretMaxHeight", label: "settings.trigger.caretMaxHeight", fallback: 400 },
] as const;

/** Width and height of the caret area the inline search trusts, written together. */
function CaretBounds() {
  const { config, getConfig } = useGlobal();
  const stored = (key: (typeof CARET_BOUNDS)[number]["key"], fallback: number) => (typeof config?.[key] === "number" ? (config[key] as number) : fallback);
  const width = stored(CARET_BOUNDS[0].key, CARET_BOUNDS[0].fallback);
  const height = stored(CARET_BOUNDS[1].key, CARET_BOUNDS[1].fallback);
  return CARET_BOUNDS.map(({ key, label }, index) => (
    <SettingRow
      key={key}
      field={{ key, label, kind: "number", min: 1, max: 10000 }}
      value={index === 0 ? width : height}
      save={async (value) => {
        // A number row's value is a number.
        const answer = await setCaretBounds(index === 0 ? (value as number) : width, index === 1 ? (value as number) : height);
        if (answer.kind === "ok") await getConfig();
        return answer;
      }}
    />
  ));
}

/** Snippet counts in the group tree are this window's own choice. */
function SnippetCountSwitch() {
  const [shown, setShown] = useState<boolean>(() => readLocal("tavrel-show-snippet-count"));
  return (
    <SettingRow
      field={{ key: "tavrel-show-snippet-count", label: "settings.general.snippetCount", kind: "switch" }}
      value={shown}
      save={async (value) => {
        writeLocal("tavrel-show-snippet-count", value === true);
        setShown(value === true);
        return { kind: "ok", value: null };
      }}
    />
  );
}

export function GeneralInterface() {
  return (
    <ConfigForm
      fields={INTERFACE_FIELDS}
      onSaved={(field, value) => {
        // The interface follows the chosen language at once.
        if (field.key === "language") writeLocal(LANGUAGE_KEY, value);
      }}
    >
      <SnippetCountSwitch />
      <StartupSwitches />
    </ConfigForm>
  );
}

/** The keys a paste may go out with, in the settings' names. */
export const PASTE_WITH = [
  { value: "ctrlV", label: "settings.paste.ctrlV" },
  { value: "ctrlShiftV", label: "settings.paste.ctrlShiftV" },
  { value: "shiftInsert", label: "settings.paste.shiftInsert" },
  { value: "typeKeys", label: "settings.paste.typeKeys" },
] as const;

type PasteChoice = { app: string; pasteWith: string };

/**
 * How snippets go into particular applications: the key each pastes with,
 * or typed key by key. An application added starts at the key it pastes
 * with now, as the back end tells it (a terminal's, say); one not listed
 * keeps that one.
 */
function PasteKeys() {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const stored: unknown = config?.pasteKeys;
  const choices = Array.isArray(stored) ? (stored as PasteChoice[]) : [];
  const [written, setWritten] = useState<Answer<unknown> | null>(null);
  const save = async (next: PasteChoice[]) => {
    const answer = await saveConfig({ ...config, pasteKeys: next } as Config);
    setWritten(answer);
    if (answer.kind === "ok") await getConfig();
  };
  const add = async (app: string) => {
    const now = await pasteKeys([app]);
    const pasteWith = now.kind === "ok" && typeof now.value[0] === "string" ? now.value[0] : "ctrlV";
    await save([...choices, { app, pasteWith }]);
  };
  return (
    <AppList
      setting="pasteKeys"
      title="settings.paste.title"
      none="settings.paste.none"
      addLabel="settings.paste.add"
      addNamedLabel="settings.paste.addNamed"
      apps={choices.map((c) => c.app)}
      add={add}
      remove={(app) => save(choices.filter((c) => c.app !== app))}
      extra={(app) => (
        <select
          aria-label={t("settings.paste.withNamed", { name: app })}
          value={choices.find((c) => c.app === app)?.pasteWith ?? "ctrlV"}
          onChange={(e) => void save(choices.map((c) => (c.app === app ? { ...c, pasteWith: e.target.value } : c)))}
        >
          {PASTE_WITH.map((option) => (
            <option key={option.value} value={option.value}>
              {t(option.label)}
            </option>
          ))}
        </select>
      )}
    >
      <p className="tvl-hint">{t("settings.paste.hint")}</p>
      {written && written.kind !== "ok" && <AnswerState answer={written} />}
    </AppList>
  );
}

export function GeneralTrigger() {
  return (
    <ConfigForm fields={TRIGGER_FIELDS}>
      <CaretBounds />
      <PasteKeys />
    </ConfigForm>
  );
}
