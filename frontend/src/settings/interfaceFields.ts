// The interface's settings (window, sounds, language, analytics, theme,
// custom style): the settings' general page shows them all, the welcome
// page the first-run choices among them.
import { LANGUAGES } from "../i18n/language";
import type { ConfigField } from "./form";

const LANGUAGE_NAMES: Record<string, string> = {
  en: "English",
  zh_CN: "简体中文",
  zh_HK: "繁體中文（香港）",
  zh_TW: "繁體中文（台灣）",
  fr: "Français",
  de: "Deutsch",
  ja: "日本語",
  ko: "한국어",
  ru: "Русский",
};

export const INTERFACE_FIELDS: readonly ConfigField[] = [
  { key: "minimize", label: "settings.general.minimize", kind: "switch", command: "set_minimize", arg: "minimize" },
  { key: "autostart", label: "settings.general.autostart", kind: "switch", command: "set_autostart", arg: "autostart" },
  { key: "enableSound", label: "settings.general.sound", kind: "switch", command: "set_enable_sound", arg: "enable" },
  { key: "analyticsEnabled", label: "settings.general.analytics", kind: "switch", command: "set_analytics_enabled", arg: "enabled" },
  {
    key: "language",
    label: "settings.general.language",
    kind: "select",
    command: "set_language",
    arg: "language",
    options: LANGUAGES.map((code) => ({ value: code, label: LANGUAGE_NAMES[code] ?? code })),
  },
  {
    key: "theme",
    label: "settings.general.theme",
    kind: "select",
    command: "set_theme",
    arg: "theme",
    options: [
      { value: "system", label: "settings.general.theme.system" },
      { value: "light", label: "settings.general.theme.light" },
      { value: "dark", label: "settings.general.theme.dark" },
    ],
  },
  { key: "customCss", label: "settings.general.customCss", kind: "text", command: "set_custom_css", arg: "css" },
];
