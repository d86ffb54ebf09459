// What a user reads where a part of the program is not in this build: the
// feature by the name they know it by, never the command the page asked.

type Translate = (key: string, vars?: Record<string, string | number>) => string;

// The feature each command belongs to, first match wins; the names are
// translation keys.
const FEATURES: readonly [RegExp, string][] = [
  [/^plugin:orvaneanalytics\|/, "feature.feedback"],
  [/^plugin:ocr\||ocr/, "feature.ocr"],
  [/^plugin:image-host\||image_host|upload_image/, "feature.imageUpload"],
  [/^plugin:code\||^run_file$|^run_code$|runtime/, "feature.code"],
  [/^plugin:applications\||app_list|launch_app|window_apps/, "feature.applications"],
  [/voice|microphone|speech|asr/, "feature.voice"],
  [/capture|screenshot|gif|scroll|recording|pin_window|editor_window|get_windows|monitor/, "feature.capture"],
  [/^cloud_|cloud/, "feature.cloud"],
  [/^plugin_npm_/, "feature.pluginCatalogue"],
  [/^plugin_|_plugin/, "feature.plugins"],
  [/mcp/, "feature.mcp"],
  [/^ai_|_ai_|^list_ai_models$/, "feature.ai"],
  [/sync|webdav|gist|github|gitee|gitlab|oauth|backup/, "feature.sync"],
  [/update|distribution/, "feature.updates"],
  [/usage_stats|daily_goal|stats/, "feature.statistics"],
  [/clipboard_(history|item|window|config)/, "feature.clipboard"],
  [/suggestion/, "feature.suggestions"],
];

/** The translation key of the feature `command` belongs to; null when it names none known. */
export function featureOf(command: string): string | null {
  for (const [pattern, feature] of FEATURES) {
    if (pattern.test(command)) return feature;
  }
  return null;
}

/** The sentence said where the part would be. */
export function unavailableText(t: Translate, command: string): string {
  const feature = featureOf(command);
  return feature === null ? t("common.notAvailable.body") : t("common.notAvailable.feature", { feature: t(feature) });
}
