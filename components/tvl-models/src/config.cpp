#include "tvl_models/config.h"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>
#include <vector>

#include "tvl_models/config_defaults.h"
#include "tvl_models/json/io.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"
#include "tvl_models/json/describe.h"

namespace tvl_models {

namespace {

using C = Config;

// Declaration order is the stored key order and the order of the array form.
// The optional texts from `githubToken` to `webdavBackupPath` (not
// `primaryColor`) declare no default: an object may leave them out, but an
// array must hold them, so the shortest array that reads ends at
// `webdavBackupPath`.
constexpr auto kConfigSchema = json::schema<C>(
    "Config",
    json::required("name", &C::name),
    json::required("version", &C::version),
    json::required("minimize", &C::minimize),
    json::required("autostart", &C::autostart),
    json::required("enableShortcut", &C::enable_shortcut),
    json::required("enableSound", &C::enable_sound),
    json::required("enableNeedTriggerKey", &C::enable_need_trigger_key),
    json::defaulted("keepTriggerKey", &C::keep_trigger_key),
    json::required("enableToolbar", &C::enable_toolbar),
    json::required("triggerKeys", &C::trigger_keys),
    json::required("triggerMatchType", &C::trigger_match_type),
    json::defaulted("adaptiveCase", &C::adaptive_case, [] { return true; }),
    json::defaulted("wordBoundary", &C::word_boundary, [] { return true; }),
    json::defaulted("enableSuggestedSnippets", &C::enable_suggested_snippets, [] { return true; }),
    json::required("language", &C::language),
    json::defaulted("theme", &C::theme, &default_theme),
    json::defaulted("primaryColor", &C::primary_color),
    json::required("accountType", &C::account_type),
    json::optional("githubToken", &C::github_token),
    json::optional("githubApiBase", &C::github_api_base),
    json::optional("giteeToken", &C::gitee_token),
    json::optional("gitlabUrl", &C::gitlab_url),
    json::optional("gitlabToken", &C::gitlab_token),
    json::optional("userEmail", &C::user_email),
    json::optional("userAvatar", &C::user_avatar),
    json::required("autoSync", &C::auto_sync),
    json::required("autoSyncSecond", &C::auto_sync_second),
    json::required("machineId", &C::machine_id),
    json::required("toggleMainWindowHotkey", &C::toggle_main_window_hotkey),
    json::required("toggleAppHotkey", &C::toggle_app_hotkey),
    json::required("toggleSearchHotkey", &C::toggle_search_hotkey),
    json::defaulted("toggleSettingsHotkey", &C::toggle_settings_hotkey, &default_settings_hotkey),
    json::defaulted("createFromClipboardHotkey", &C::create_from_clipboard_hotkey),
    json::defaulted("createSnippetHotkey", &C::create_snippet_hotkey),
    json::defaulted("editLastExpandedHotkey", &C::edit_last_expanded_hotkey),
    json::defaulted("reexpandLastHotkey", &C::reexpand_last_hotkey),
    json::defaulted("toggleClipboardHotkey", &C::toggle_clipboard_hotkey),
    json::defaulted("captureHotkey", &C::capture_hotkey, &default_capture_hotkey),
    json::defaulted("stopGifRecordingHotkey", &C::stop_gif_recording_hotkey,
                    &default_stop_gif_recording_hotkey),
    json::defaulted("trayFullscreenHotkey", &C::tray_fullscreen_hotkey),
    json::defaulted("trayDelayedScreenshotHotkey", &C::tray_delayed_screenshot_hotkey),
    json::defaulted("trayWindowHotkey", &C::tray_window_hotkey),
    json::defaulted("trayScrollHotkey", &C::tray_scroll_hotkey),
    json::defaulted("trayGifHotkey", &C::tray_gif_hotkey),
    json::required("webdavEnabled", &C::webdav_enabled),
    json::optional("webdavUrl", &C::webdav_url),
    json::optional("webdavUsername", &C::webdav_username),
    json::optional("webdavPassword", &C::webdav_password),
    json::optional("webdavBackupPath", &C::webdav_backup_path),
    json::defaulted("webdavIncludeClipboard", &C::webdav_include_clipboard),
    json::defaulted("webdavClipboardFavoritesOnly", &C::webdav_clipboard_favorites_only),
    json::defaulted("webdavLastSyncChecksum", &C::webdav_last_sync_checksum),
    json::defaulted("webdavLastSyncTimestamp", &C::webdav_last_sync_timestamp),
    json::defaulted("localBackupEnabled", &C::local_backup_enabled),
    json::defaulted("localBackupDir", &C::local_backup_dir),
    json::defaulted("localBackupIntervalSecond", &C::local_backup_interval_second,
                    [] { return std::int32_t{1800}; }),
    json::defaulted("localBackupIncludeSnippets", &C::local_backup_include_snippets, [] { return true; }),
    json::defaulted("localBackupIncludeClipboard", &C::local_backup_include_clipboard, [] { return true; }),
    json::defaulted("localBackupClipboardFavoritesOnly", &C::local_backup_clipboard_favorites_only),
    json::defaulted("localBackupMaxCount", &C::local_backup_max_count, [] { return std::int32_t{100}; }),
    json::defaulted("dailyGoal", &C::daily_goal, [] { return std::uint32_t{20}; }),
    json::defaulted("customRuntimes", &C::custom_runtimes),
    json::defaulted("ocrModelConfig", &C::ocr_model_config),
    json::defaulted("localApiEnabled", &C::local_api_enabled),
    json::defaulted("localApiPort", &C::local_api_port),
    json::defaulted("mcpServers", &C::mcp_servers),
    json::defaulted("mcpServerEnabled", &C::mcp_server_enabled),
    json::defaulted("mcpServerPort", &C::mcp_server_port),
    json::defaulted("mcpPluginsGroupKey", &C::mcp_plugins_group_key),
    json::defaulted("searchWelcomeText", &C::search_welcome_text, &default_search_welcome_text),
    json::defaulted("searchWindowDefaultWidth", &C::search_window_default_width),
    json::defaulted("searchPluginDefaultHeight", &C::search_plugin_default_height),
    json::defaulted("searchPinnedKeys", &C::search_pinned_keys),
    json::defaulted("devPluginBaseDirs", &C::dev_plugin_base_dirs),
    json::defaulted("pluginBackendIdleTimeoutSec", &C::plugin_backend_idle_timeout_sec,
                    [] { return std::uint64_t{300}; }),
    json::defaulted("pluginBackendMaxInstances", &C::plugin_backend_max_instances,
                    [] { return std::uint64_t{3}; }),
    json::defaulted("pluginBackendHttpEnabled", &C::plugin_backend_http_enabled, [] { return true; }),
    json::defaulted("pluginBackendPathPrefix", &C::plugin_backend_path_prefix),
    json::defaulted("aiProviders", &C::ai_providers),
    json::defaulted("aiDefaultProviderId", &C::ai_default_provider_id),
    json::defaulted("aiUseMcpTools", &C::ai_use_mcp_tools),
    json::defaulted("aiPromptContext", &C::ai_prompt_context),
    // Built only when the key is absent: a present empty list stays empty.
    json::defaulted("aiSkills", &C::ai_skills, &default_ai_skills),
    json::defaulted("aiCustomScenarios", &C::ai_custom_scenarios),
    json::defaulted("imageHosts", &C::image_hosts),
    json::defaulted("defaultImageHostId", &C::default_image_host_id),
    json::defaulted("fillinWindowPosition", &C::fillin_window_position, &default_fillin_window_position),
    json::defaulted("fillinStayOpenOnBlur", &C::fillin_stay_open_on_blur, [] { return true; }),
    json::defaulted("enableInlineSearch", &C::enable_inline_search),
    json::defaulted("inlineSearchPosition", &C::inline_search_position, &default_inline_search_position),
    json::defaulted("inlineSearchCaretMaxWidth", &C::inline_search_caret_max_width, [] { return 1200.0; }),
    json::defaulted("inlineSearchCaretMaxHeight", &C::inline_search_caret_max_height, [] { return 400.0; }),
    json::defaulted("inlineSearchPrefix", &C::inline_search_prefix, &default_inline_search_prefix),
    json::defaulted("tabstopJumpEnabled", &C::tabstop_jump_enabled, [] { return true; }),
    json::defaulted("tabstopJumpKeys", &C::tabstop_jump_keys, &default_tabstop_jump_keys),
    json::defaulted("customCss", &C::custom_css),
    json::defaulted("startupConfig", &C::startup_config),
    json::defaulted("analyticsEnabled", &C::analytics_enabled, [] { return true; }),
    json::defaulted("cloudToken", &C::cloud_token),
    json::defaulted("cloudApiBase", &C::cloud_api_base),
    json::defaulted("cloudSyncIntervalSecs", &C::cloud_sync_interval_secs, [] { return std::int32_t{600}; }),
    json::defaulted("cloudPersonalSyncEnabled", &C::cloud_personal_sync_enabled),
    json::defaulted("cloudPersonalSyncConfirmed", &C::cloud_personal_sync_confirmed),
    json::defaulted("cloudPersonalGistCursor", &C::cloud_personal_gist_cursor),
    json::defaulted("cloudPersonalGroupCursor", &C::cloud_personal_group_cursor),
    json::defaulted("cloudPersonalOrderCursor", &C::cloud_personal_order_cursor),
    json::defaulted("cloudLastSyncAt", &C::cloud_last_sync_at),
    json::defaulted("voiceInputEnabled", &C::voice_input_enabled),
    json::defaulted("voiceHotkey", &C::voice_hotkey),
    json::defaulted("voicePttMode", &C::voice_ptt_mode, &default_voice_ptt_mode),
    json::defaulted("voiceDefaultMode", &C::voice_default_mode, &default_voice_default_mode),
    json::defaulted("voiceTriggerFallback", &C::voice_trigger_fallback, &default_voice_trigger_fallback),
    json::defaulted("voiceAsrProviders", &C::voice_asr_providers),
    json::defaulted("voiceDefaultAsrProvider", &C::voice_default_asr_provider),
    json::defaulted("voiceSilenceAutostopSecs", &C::voice_silence_autostop_secs),
    json::defaulted("voiceSoundEnabled", &C::voice_sound_enabled, [] { return true; }),
    json::defaulted("voiceAiHotkey", &C::voice_ai_hotkey),
    json::defaulted("voiceLocalAsrEnabled", &C::voice_local_asr_enabled),
    json::defaulted("voiceLocalAsrModel", &C::voice_local_asr_model, &default_voice_local_asr_model),
    json::defaulted("voiceLocalAsrMirror", &C::voice_local_asr_mirror, &default_voice_local_asr_mirror),
    json::defaulted("voiceLocalAsrKeepAliveSecs", &C::voice_local_asr_keep_alive_secs,
                    [] { return std::uint32_t{180}; }),
    json::defaulted("voiceDictationSkillId", &C::voice_dictation_skill_id),
    json::defaulted("pasteKeys", &C::paste_keys));

static_assert(decltype(kConfigSchema)::kSize == 123);

// What the settings page may hand over for one key. The record is replaced
// whole under the settings lock, so megabytes of text in a field that holds
// a hot key would keep every other writer waiting; each bound is far above
// what the field's own use needs.
struct TextBound {
  std::string_view key;
  std::size_t bytes;
};

constexpr std::size_t kShortText = 4 * 1024;     // names, hot keys, modes, identifiers
constexpr std::size_t kLineText = 64 * 1024;     // paths, URLs, account names, tokens, cursors
constexpr std::size_t kLongText = 1024 * 1024;   // style sheets, prompts, pictures as data URLs

constexpr std::array kShortKeys = {
    "name", "version", "triggerMatchType", "language", "theme", "primaryColor", "accountType", "machineId",
    "toggleMainWindowHotkey", "toggleAppHotkey", "toggleSearchHotkey", "toggleSettingsHotkey",
    "createFromClipboardHotkey", "createSnippetHotkey", "editLastExpandedHotkey", "reexpandLastHotkey",
    "toggleClipboardHotkey", "captureHotkey", "stopGifRecordingHotkey", "trayFullscreenHotkey",
    "trayDelayedScreenshotHotkey", "trayWindowHotkey", "trayScrollHotkey", "trayGifHotkey",
    "webdavLastSyncChecksum", "mcpPluginsGroupKey", "aiDefaultProviderId", "defaultImageHostId",
    "fillinWindowPosition", "inlineSearchPosition", "inlineSearchPrefix", "voiceHotkey", "voicePttMode",
    "voiceDefaultMode", "voiceTriggerFallback", "voiceDefaultAsrProvider", "voiceAiHotkey",
    "voiceLocalAsrModel", "voiceLocalAsrMirror", "voiceDictationSkillId", "triggerKeys", "tabstopJumpKeys"};
constexpr std::array kLineKeys = {
    "githubToken", "githubApiBase", "giteeToken", "gitlabUrl", "gitlabToken", "userEmail", "webdavUrl",
    "webdavUsername", "webdavPassword", "webdavBackupPath", "localBackupDir", "searchPinnedKeys",
    "devPluginBaseDirs", "pluginBackendPathPrefix", "cloudToken", "cloudApiBase", "cloudPersonalGistCursor",
    "cloudPersonalGroupCursor", "cloudPersonalOrderCursor"};

// Every other key, listed or not, and every text inside lists and
// sub-records (AI prompts and skills among them) may be long.
std::size_t text_bound(std::string_view key) {
  for (std::string_view k : kShortKeys) {
    if (k == key) return kShortText;
  }
  for (std::string_view k : kLineKeys) {
    if (k == key) return kLineText;
  }
  return kLongText;
}

// Whether `value`, or any key or text inside it, is longer than `bytes`.
// Walks with its own stack: a tree built by code has no nesting bound.
bool holds_text_longer_than(const nlohmann::json& value, std::size_t bytes) {
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json& v = *pending.back();
    pending.pop_back();
    if (v.is_string()) {
      if (v.get_ref<const std::string&>().size() > bytes) return true;
    } else if (v.is_object()) {
      for (const auto& [key, member] : v.items()) {
        if (key.size() > bytes) return true;
        pending.push_back(&member);
      }
    } else if (v.is_array()) {
      for (const auto& element : v) pending.push_back(&element);
    }
  }
  return false;
}

std::optional<json::JsonError> overlong_text(std::string_view key, const nlohmann::json& value) {
  const std::size_t bytes = text_bound(key);
  if (!holds_text_longer_than(value, bytes)) return std::nullopt;
  return json::JsonError(json::JsonError::Kind::kInvalidValue,
                         fmt::format("{}: text longer than {} bytes", key, bytes));
}

// The first key (in the array form, the first position) whose value holds
// text over its bound.
std::optional<json::JsonError> first_overlong_text(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (auto error = overlong_text(key, member)) return error;
    }
  } else if (value.is_array()) {
    std::array<std::string_view, decltype(kConfigSchema)::kSize> keys{};
    std::size_t at = 0;
    std::apply([&](const auto&... field) { ((keys[at++] = field.key), ...); }, kConfigSchema.fields);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto error = overlong_text(i < keys.size() ? keys[i] : std::string_view{}, value[i])) return error;
    }
  }
  return std::nullopt;
}

}  // namespace

json::Result<void> read_json(json::Reader& r, Config& out) {
  return settings_detail::IndexedRecord<kConfigSchema>::read(r, out);
}

void write_json(json::Writer& w, const Config& value) { json::write_record(w, value, kConfigSchema); }
std::string describe_json(json::TypeScript& ts, const Config*) {
  return json::describe_record(ts, kConfigSchema);
}

json::Result<Config> Config::from_json(std::string_view text) { return json::read_text<Config>(text); }

json::Result<Config> Config::from_json(const json::PaddedText& text) { return json::read_text<Config>(text); }

std::optional<json::JsonError> Config::overlong_change(const Config& before) const {
  std::optional<json::JsonError> found;
  const auto check = [&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if (this->*field.member == before.*field.member) return true;
    nlohmann::json tree;
    json::detail::write_tree(tree, [&](json::Writer& w) { F::FieldCodec::write(w, this->*field.member); });
    found = overlong_text(field.key, tree);
    return !found;
  };
  std::apply([&](const auto&... field) { (void)(check(field) && ...); }, kConfigSchema.fields);
  return found;
}

json::Result<Config> Config::from_value(const nlohmann::json& value) {
  if (auto overlong = first_overlong_text(value)) return std::unexpected(std::move(*overlong));
  return json::read_tree<Config>(value);
}

std::string Config::serialize() const { return json::write_text(*this); }

nlohmann::json Config::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models
