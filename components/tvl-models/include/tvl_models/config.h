#pragma once

// The settings record of the application, one per installation: every user
// setting in one value of 123 fields, stored as one JSON object whose keys
// are the camelCase names in the comments, in this declaration order. The
// record holds credentials (the tokens, passwords and API keys marked below
// and inside the lists): never log them or any whole record.
//
// A value-initialised `Config` holds empty texts and lists, false and zero
// (its two sub-records their own defaults); the settings of a new
// installation come from `defaults` / `default_with_machine_id`, and a stored
// record is read with `from_json`.
// A `Config` is a plain value: read it, change fields, write it back whole.
// Nothing here keeps state: every function may run on any thread, each on
// its own record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/ai_provider_config.h"
#include "tvl_models/app_paste_key.h"
#include "tvl_models/ai_skill_config.h"
#include "tvl_models/custom_runtime.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/mcp_server_config.h"
#include "tvl_models/ocr_model_config.h"
#include "tvl_models/startup_config.h"
#include "tvl_models/voice_asr_config.h"

namespace tvl_models {

struct Config {
  // Fields marked "required" have no value for their absence: a stored
  // record without one does not read. The others name what an absent key
  // reads as. Hot keys are modifier symbols and a key joined by "+" ("⌘+⇧+A");
  // the empty text means none.

  // General and expansion.
  std::string name;                                    // "name": required
  std::string version;                                 // "version": required
  bool minimize = false;                               // "minimize": required
  bool autostart = false;                              // "autostart": required
  bool enable_shortcut = false;                        // "enableShortcut": required; text expansion on
  bool enable_sound = false;                           // "enableSound": required
  bool enable_need_trigger_key = false;                // "enableNeedTriggerKey": required
  bool keep_trigger_key = false;                       // "keepTriggerKey": false
  bool enable_toolbar = false;                         // "enableToolbar": required
  std::vector<std::string> trigger_keys;               // "triggerKeys": required
  std::string trigger_match_type;                      // "triggerMatchType": required; "right" or "left"
  bool adaptive_case = false;                          // "adaptiveCase": true
  bool word_boundary = false;                          // "wordBoundary": true
  bool enable_suggested_snippets = false;              // "enableSuggestedSnippets": true
  std::string language;                                // "language": required
  std::string theme;                                   // "theme": default_theme()
  std::optional<std::string> primary_color;            // "primaryColor"

  // Account and code hosts.
  std::string account_type;                            // "accountType": required; "local", "github", …
  std::optional<std::string> github_token;             // "githubToken": credential
  std::optional<std::string> github_api_base;          // "githubApiBase"
  std::optional<std::string> gitee_token;              // "giteeToken": credential
  std::optional<std::string> gitlab_url;               // "gitlabUrl"
  std::optional<std::string> gitlab_token;             // "gitlabToken": credential
  std::optional<std::string> user_email;               // "userEmail"
  std::optional<std::string> user_avatar;              // "userAvatar"
  bool auto_sync = false;                              // "autoSync": required
  std::int32_t auto_sync_second = 0;                   // "autoSyncSecond": required
  std::string machine_id;                              // "machineId": required

  // Hot keys.
  std::string toggle_main_window_hotkey;               // "toggleMainWindowHotkey": required
  std::string toggle_app_hotkey;                       // "toggleAppHotkey": required
  std::string toggle_search_hotkey;                    // "toggleSearchHotkey": required
  std::string toggle_settings_hotkey;                  // "toggleSettingsHotkey": default_settings_hotkey()
  std::string create_from_clipboard_hotkey;            // "createFromClipboardHotkey": ""
  std::string create_snippet_hotkey;                   // "createSnippetHotkey": ""
  std::string edit_last_expanded_hotkey;               // "editLastExpandedHotkey": ""
  std::string reexpand_last_hotkey;                    // "reexpandLastHotkey": ""
  std::string toggle_clipboard_hotkey;                 // "toggleClipboardHotkey": ""
  std::string capture_hotkey;                          // "captureHotkey": default_capture_hotkey()
  std::string stop_gif_recording_hotkey;               // "stopGifRecordingHotkey": default_stop_gif_recording_hotkey()
  std::string tray_fullscreen_hotkey;                  // "trayFullscreenHotkey": ""
  std::string tray_delayed_screenshot_hotkey;          // "trayDelayedScreenshotHotkey": ""
  std::string tray_window_hotkey;                      // "trayWindowHotkey": ""
  std::string tray_scroll_hotkey;                      // "trayScrollHotkey": ""
  std::string tray_gif_hotkey;                         // "trayGifHotkey": ""

  // WebDAV and local back-ups.
  bool webdav_enabled = false;                         // "webdavEnabled": required
  std::optional<std::string> webdav_url;               // "webdavUrl"
  std::optional<std::string> webdav_username;          // "webdavUsername"
  std::optional<std::string> webdav_password;          // "webdavPassword": credential
  std::optional<std::string> webdav_backup_path;       // "webdavBackupPath"
  bool webdav_include_clipboard = false;               // "webdavIncludeClipboard": false
  bool webdav_clipboard_favorites_only = false;        // "webdavClipboardFavoritesOnly": false
  std::optional<std::string> webdav_last_sync_checksum;    // "webdavLastSyncChecksum"
  std::optional<std::int64_t> webdav_last_sync_timestamp;  // "webdavLastSyncTimestamp": seconds
  bool local_backup_enabled = false;                   // "localBackupEnabled": false
  std::optional<std::string> local_backup_dir;         // "localBackupDir"
  std::int32_t local_backup_interval_second = 0;       // "localBackupIntervalSecond": 1800
  bool local_backup_include_snippets = false;          // "localBackupIncludeSnippets": true
  bool local_backup_include_clipboard = false;         // "localBackupIncludeClipboard": true
  bool local_backup_clipboard_favorites_only = false;  // "localBackupClipboardFavoritesOnly": false
  std::int32_t local_backup_max_count = 0;             // "localBackupMaxCount": 100
  std::uint32_t daily_goal = 0;                        // "dailyGoal": 20

  // Code runner, text recognition, local servers.
  std::vector<CustomRuntime> custom_runtimes;          // "customRuntimes": []
  OcrModelConfig ocr_model_config;                     // "ocrModelConfig": OcrModelConfig{}
  bool local_api_enabled = false;                      // "localApiEnabled": false
  std::uint16_t local_api_port = 0;                    // "localApiPort": 0
  std::vector<McpServerConfig> mcp_servers;            // "mcpServers": []
  bool mcp_server_enabled = false;                     // "mcpServerEnabled": false
  std::uint16_t mcp_server_port = 0;                   // "mcpServerPort": 0
  std::optional<std::string> mcp_plugins_group_key;    // "mcpPluginsGroupKey"

  // Search window and plug-in back ends.
  std::string search_welcome_text;                     // "searchWelcomeText": default_search_welcome_text()
  std::optional<double> search_window_default_width;   // "searchWindowDefaultWidth"
  std::optional<double> search_plugin_default_height;  // "searchPluginDefaultHeight"
  std::vector<std::string> search_pinned_keys;         // "searchPinnedKeys": []
  std::vector<std::string> dev_plugin_base_dirs;       // "devPluginBaseDirs": []
  std::uint64_t plugin_backend_idle_timeout_sec = 0;   // "pluginBackendIdleTimeoutSec": 300
  std::uint64_t plugin_backend_max_instances = 0;      // "pluginBackendMaxInstances": 3
  bool plugin_backend_http_enabled = false;            // "pluginBackendHttpEnabled": true
  std::vector<std::string> plugin_backend_path_prefix;  // "pluginBackendPathPrefix": []

  // AI and image hosts.
  std::vector<AiProviderConfig> ai_providers;          // "aiProviders": []
  std::optional<std::string> ai_default_provider_id;   // "aiDefaultProviderId"
  bool ai_use_mcp_tools = false;                       // "aiUseMcpTools": false
  std::optional<std::string> ai_prompt_context;        // "aiPromptContext"
  std::vector<AiSkillConfig> ai_skills;                // "aiSkills": default_ai_skills()
  std::vector<AiCustomScenario> ai_custom_scenarios;   // "aiCustomScenarios": []
  std::vector<ImageHostConfig> image_hosts;            // "imageHosts": []
  std::optional<std::string> default_image_host_id;    // "defaultImageHostId"

  // Fill-in, inline search, tab stops, appearance.
  std::string fillin_window_position;                  // "fillinWindowPosition": default_fillin_window_position()
  bool fillin_stay_open_on_blur = false;               // "fillinStayOpenOnBlur": true
  bool enable_inline_search = false;                   // "enableInlineSearch": false
  std::string inline_search_position;                  // "inlineSearchPosition": default_inline_search_position()
  double inline_search_caret_max_width = 0;            // "inlineSearchCaretMaxWidth": 1200.0
  double inline_search_caret_max_height = 0;           // "inlineSearchCaretMaxHeight": 400.0
  std::string inline_search_prefix;                    // "inlineSearchPrefix": default_inline_search_prefix()
  bool tabstop_jump_enabled = false;                   // "tabstopJumpEnabled": true
  std::vector<std::string> tabstop_jump_keys;          // "tabstopJumpKeys": default_tabstop_jump_keys()
  std::optional<std::string> custom_css;               // "customCss"
  StartupConfig startup_config;                        // "startupConfig": all switches on
  bool analytics_enabled = false;                      // "analyticsEnabled": true

  // The cloud service.
  std::optional<std::string> cloud_token;              // "cloudToken": credential
  std::optional<std::string> cloud_api_base;           // "cloudApiBase"
  std::int32_t cloud_sync_interval_secs = 0;           // "cloudSyncIntervalSecs": 600
  bool cloud_personal_sync_enabled = false;            // "cloudPersonalSyncEnabled": false
  bool cloud_personal_sync_confirmed = false;          // "cloudPersonalSyncConfirmed": false
  std::optional<std::string> cloud_personal_gist_cursor;   // "cloudPersonalGistCursor"
  std::optional<std::string> cloud_personal_group_cursor;  // "cloudPersonalGroupCursor"
  std::optional<std::string> cloud_personal_order_cursor;  // "cloudPersonalOrderCursor"
  std::optional<std::int64_t> cloud_last_sync_at;      // "cloudLastSyncAt": milliseconds

  // Voice input.
  bool voice_input_enabled = false;                    // "voiceInputEnabled": false
  std::string voice_hotkey;                            // "voiceHotkey": ""
  std::string voice_ptt_mode;                          // "voicePttMode": default_voice_ptt_mode()
  std::string voice_default_mode;                      // "voiceDefaultMode": default_voice_default_mode()
  std::string voice_trigger_fallback;                  // "voiceTriggerFallback": default_voice_trigger_fallback()
  std::vector<VoiceAsrConfig> voice_asr_providers;     // "voiceAsrProviders": []
  std::string voice_default_asr_provider;              // "voiceDefaultAsrProvider": ""
  std::uint32_t voice_silence_autostop_secs = 0;       // "voiceSilenceAutostopSecs": 0
  bool voice_sound_enabled = false;                    // "voiceSoundEnabled": true
  std::string voice_ai_hotkey;                         // "voiceAiHotkey": ""
  bool voice_local_asr_enabled = false;                // "voiceLocalAsrEnabled": false
  std::string voice_local_asr_model;                   // "voiceLocalAsrModel": default_voice_local_asr_model()
  std::string voice_local_asr_mirror;                  // "voiceLocalAsrMirror": default_voice_local_asr_mirror()
  std::uint32_t voice_local_asr_keep_alive_secs = 0;   // "voiceLocalAsrKeepAliveSecs": 180
  std::string voice_dictation_skill_id;                // "voiceDictationSkillId": ""

  // How snippets go into particular applications (last, so that the array
  // form of older records still reads).
  std::vector<AppPasteKey> paste_keys;                 // "pasteKeys": []

  bool operator==(const Config&) const = default;

  // The settings of a new installation, with `machine_id` taken over as
  // `machineId`. Reads the user's locale once (tvl_models/locale.h) for
  // `language`; cannot fail.
  static Config default_with_machine_id(std::string machine_id);
  // `default_with_machine_id("")`: the record for callers that need settings
  // when the stored ones cannot be read. (Not `default`, a keyword.)
  static Config defaults();

  // Reads the stored record: an object (unknown keys skipped, a repeated key
  // refused, the first absent required key in declaration order reported,
  // other absent keys filled as listed above), or an array of up to 123
  // values in declaration order that holds at least every value up to
  // `webdavBackupPath`. A failing list entry or sub-record fails the whole
  // record; no partial record is ever returned. Errors name "struct Config".
  static json::Result<Config> from_json(std::string_view text);
  // The same, read where the text lies (the stored record as the store reads
  // it), without first copying its 16 KB.
  static json::Result<Config> from_json(const json::PaddedText& text);
  // The same rules over a parsed value (the argument of the command that
  // replaces the settings), which must also keep its texts within what each
  // field holds: 4 KiB for names, hot keys, modes and identifiers (and each
  // trigger or jump key), 64 KiB for paths, URLs, account names, tokens and
  // cursors (and each pinned key or plug-in folder), 1 MiB for every other
  // text, those in lists and sub-records included. A longer one fails with
  // "<key>: text longer than <bound> bytes" before anything is read. Stored
  // records are not held to these bounds, so settings kept by an older
  // build still read.
  static json::Result<Config> from_value(const nlohmann::json& value);
  // For a record changed from `before` by one of the settings commands: the
  // first changed field, in declaration order, whose texts break the bounds
  // `from_value` keeps, as the same error; none when every change keeps
  // within them. Unchanged fields are not looked at, so a longer text
  // stored by an older build does not stop other settings from changing.
  std::optional<json::JsonError> overlong_change(const Config& before) const;
  // Compact JSON text with all 123 keys in declaration order; none is written
  // as null, never left out.
  std::string serialize() const;
  // The same keys and values as a tree (its objects order keys byte-wise).
  nlohmann::json to_value() const;

  // Keeps the local speech-recognition keys within what the application
  // supports: the only model "qwen3-asr-0.6b", the mirror "hf-mirror" or
  // else "huggingface", and a keep-alive of at most 3600 seconds. Applied
  // before a record from the front end is stored, never on reading.
  void normalize_voice_local_asr();

  // A copy for back-ups that leave the machine, with every credential and
  // every piece of sync state tied to this machine removed: the code-host
  // tokens, `webdavPassword`, the WebDAV sync baseline, `cloudToken`, the
  // cloud cursors, personal cloud sync switched off, and the credentials of
  // every AI provider, speech service and image host. Everything else is
  // copied unchanged.
  Config sanitized_for_remote_backup() const;

  // `cloudToken` is set and not empty (blanks count as a token).
  bool cloud_token_present() const;
  // Personal cloud sync is switched on, confirmed, and a cloud token exists.
  bool cloud_personal_sync_active() const;
  // A code-host account (any `accountType` other than exactly "local") or
  // WebDAV sync is in use, which personal cloud sync must not run beside.
  bool personal_sync_conflicts_with_byo() const;
};

// The object and array forms above, over any reader; the writer emits the
// object form.
json::Result<void> read_json(json::Reader& r, Config& out);
void write_json(json::Writer& w, const Config& value);
std::string describe_json(json::TypeScript& ts, const Config*);

}  // namespace tvl_models
