#include "tvl_models/config_defaults.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tvl_models/config.h"
#include "tvl_models/hotkey_defaults.h"
#include "tvl_models/locale.h"

namespace tvl_models {

std::string default_theme() { return "system"; }
std::string default_settings_hotkey() { return "⌘+,"; }
std::string default_capture_hotkey() { return "⌘+⇧+A"; }
std::string default_stop_gif_recording_hotkey() { return "⌃+⇧+G"; }
std::string default_search_welcome_text() { return "Hi, Tavrel~"; }
std::string default_fillin_window_position() { return "center"; }
std::string default_inline_search_position() { return "caret"; }
std::string default_inline_search_prefix() { return "//"; }
std::vector<std::string> default_tabstop_jump_keys() { return {"alt"}; }
std::string default_voice_ptt_mode() { return "hold"; }
std::string default_voice_default_mode() { return "dictation"; }
std::string default_voice_trigger_fallback() { return "dictate"; }
std::string default_voice_local_asr_model() { return "qwen3-asr-0.6b"; }
std::string default_voice_local_asr_mirror() { return "huggingface"; }

namespace {

// The one download source besides the default, and the longest time an idle
// local recognition server is kept running.
constexpr std::string_view kLocalAsrMirrorAlternative = "hf-mirror";
constexpr std::uint32_t kMaxLocalAsrKeepAliveSecs = 3600;

}  // namespace

Config Config::default_with_machine_id(std::string machine_id) {
  Config c;
  c.name = "Guest";
  c.version = "2.0.0";
  c.minimize = false;
  c.autostart = true;
  c.enable_shortcut = true;
  c.enable_sound = true;
  c.enable_need_trigger_key = false;
  c.keep_trigger_key = false;
  c.enable_toolbar = true;
  c.trigger_keys = {"spacebar"};
  c.trigger_match_type = "right";
  c.adaptive_case = true;
  c.word_boundary = true;
  c.enable_suggested_snippets = true;
  c.language = language_from_locale(user_locale());
  c.theme = default_theme();
  c.account_type = "local";
  c.auto_sync = true;
  c.auto_sync_second = 600;
  c.machine_id = std::move(machine_id);

  for (const auto& moved : moved_hotkey_defaults()) c.*moved.field = moved.current;
  c.toggle_settings_hotkey = default_settings_hotkey();
  c.capture_hotkey = default_capture_hotkey();
  c.stop_gif_recording_hotkey = default_stop_gif_recording_hotkey();

  c.webdav_enabled = false;
  c.local_backup_interval_second = 1800;
  c.local_backup_include_snippets = true;
  c.local_backup_include_clipboard = true;
  c.local_backup_max_count = 100;
  c.daily_goal = 20;

  c.search_welcome_text = default_search_welcome_text();
  c.plugin_backend_idle_timeout_sec = 300;
  c.plugin_backend_max_instances = 3;
  c.plugin_backend_http_enabled = true;

  c.ai_prompt_context =
      "Current file: {{filename}}; snippet description: {{snippetDescription}}; FillIn variables: "
      "{{fillinSummary}}";
  c.ai_skills = default_ai_skills();
  c.ai_custom_scenarios = {
      AiCustomScenario{"default_optimize_snippet", "Optimize snippet",
                       "Optimize the snippet content below. Return only the final full content with "
                       "no explanation.\n\n{{currentContent}}"},
      AiCustomScenario{"default_optimize_plugin", "Optimize plugin",
                       "Optimize the entire Tavrel plugin below using the full snippet file set as "
                       "context. Return exactly one valid ```json code block in tavrel/snippet format "
                       "containing the complete updated plugin file set and nothing else.\n\nCurrent "
                       "manifest:\n{{currentContent}}\n\nSnippet files context:\n{{snippetFilesContext}}"},
  };

  c.fillin_window_position = default_fillin_window_position();
  c.fillin_stay_open_on_blur = true;
  c.inline_search_position = default_inline_search_position();
  c.inline_search_caret_max_width = 1200.0;
  c.inline_search_caret_max_height = 400.0;
  c.inline_search_prefix = default_inline_search_prefix();
  c.tabstop_jump_enabled = true;
  c.tabstop_jump_keys = default_tabstop_jump_keys();
  c.analytics_enabled = true;

  c.cloud_sync_interval_secs = 600;

  c.voice_ptt_mode = default_voice_ptt_mode();
  c.voice_default_mode = default_voice_default_mode();
  c.voice_trigger_fallback = default_voice_trigger_fallback();
  c.voice_sound_enabled = true;
  c.voice_local_asr_model = default_voice_local_asr_model();
  c.voice_local_asr_mirror = default_voice_local_asr_mirror();
  c.voice_local_asr_keep_alive_secs = 180;
  return c;
}

Config Config::defaults() { return default_with_machine_id(std::string()); }

void Config::normalize_voice_local_asr() {
  if (voice_local_asr_model != default_voice_local_asr_model()) {
    voice_local_asr_model = default_voice_local_asr_model();
  }
  if (voice_local_asr_mirror != kLocalAsrMirrorAlternative) {
    voice_local_asr_mirror = default_voice_local_asr_mirror();
  }
  voice_local_asr_keep_alive_secs = std::min(voice_local_asr_keep_alive_secs, kMaxLocalAsrKeepAliveSecs);
}

}  // namespace tvl_models
