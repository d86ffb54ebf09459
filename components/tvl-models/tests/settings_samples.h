#pragma once

// Settings records the settings tests share: the smallest stored object that
// reads, and a record with every field away from its default.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "tvl_models/config.h"

namespace tvl_models::testing_samples {

// The nineteen keys every stored record must hold, in declaration order.
inline constexpr std::string_view kRequiredKeys[] = {
    "name",           "version",         "minimize",         "autostart",
    "enableShortcut", "enableSound",     "enableNeedTriggerKey", "enableToolbar",
    "triggerKeys",    "triggerMatchType", "language",        "accountType",
    "autoSync",       "autoSyncSecond",  "machineId",        "toggleMainWindowHotkey",
    "toggleAppHotkey", "toggleSearchHotkey", "webdavEnabled"};

// Only the required keys, holding the values of a new installation with the
// locale "en" and the machine id "machine-1".
inline nlohmann::ordered_json required_only() {
  return nlohmann::ordered_json{
      {"name", "Guest"},
      {"version", "2.0.0"},
      {"minimize", false},
      {"autostart", true},
      {"enableShortcut", true},
      {"enableSound", true},
      {"enableNeedTriggerKey", false},
      {"enableToolbar", true},
      {"triggerKeys", {"spacebar"}},
      {"triggerMatchType", "right"},
      {"language", "en"},
      {"accountType", "local"},
      {"autoSync", true},
      {"autoSyncSecond", 600},
      {"machineId", "machine-1"},
      {"toggleMainWindowHotkey", "⌘+⇧+H"},
      {"toggleAppHotkey", "⌘+⇧+B"},
      {"toggleSearchHotkey", "⌘+⇧+F"},
      {"webdavEnabled", false}};
}

// `required_only()` with `key` set to `value` (added at the end when new).
inline std::string required_with(std::string_view key, const nlohmann::ordered_json& value) {
  auto object = required_only();
  object[std::string(key)] = value;
  return object.dump();
}

// Every field set, none to its default or to none: credentials everywhere.
inline Config every_field_set() {
  Config c;
  c.name = "Ada";
  c.version = "2.1.0";
  c.minimize = true;
  c.autostart = false;
  c.enable_shortcut = false;
  c.enable_sound = false;
  c.enable_need_trigger_key = true;
  c.keep_trigger_key = true;
  c.enable_toolbar = false;
  c.trigger_keys = {"tab", "enter"};
  c.trigger_match_type = "left";
  c.adaptive_case = false;
  c.word_boundary = false;
  c.enable_suggested_snippets = false;
  c.language = "ja";
  c.theme = "dark";
  c.primary_color = "#ff0000";
  c.account_type = "github";
  c.github_token = "ghp_secret";
  c.github_api_base = "https://ghe.example/api/v3";
  c.gitee_token = "gitee_secret";
  c.gitlab_url = "https://gitlab.example";
  c.gitlab_token = "glpat_secret";
  c.user_email = "ada@example.org";
  c.user_avatar = "https://example.org/ada.png";
  c.auto_sync = false;
  c.auto_sync_second = -5;
  c.machine_id = "machine-ada";
  c.toggle_main_window_hotkey = "⌃+1";
  c.toggle_app_hotkey = "⌃+2";
  c.toggle_search_hotkey = "⌃+3";
  c.toggle_settings_hotkey = "⌃+4";
  c.create_from_clipboard_hotkey = "⌃+5";
  c.create_snippet_hotkey = "⌃+6";
  c.edit_last_expanded_hotkey = "⌃+7";
  c.reexpand_last_hotkey = "⌃+8";
  c.toggle_clipboard_hotkey = "⌃+9";
  c.capture_hotkey = "⌥+A";
  c.stop_gif_recording_hotkey = "⌥+B";
  c.tray_fullscreen_hotkey = "⌥+C";
  c.tray_delayed_screenshot_hotkey = "⌥+D";
  c.tray_window_hotkey = "⌥+E";
  c.tray_scroll_hotkey = "⌥+F";
  c.tray_gif_hotkey = "⌥+G";
  c.webdav_enabled = true;
  c.webdav_url = "https://dav.example/remote.php";
  c.webdav_username = "ada";
  c.webdav_password = "dav_secret";
  c.webdav_backup_path = "/tavrel";
  c.webdav_include_clipboard = true;
  c.webdav_clipboard_favorites_only = true;
  c.webdav_last_sync_checksum = "abc123";
  c.webdav_last_sync_timestamp = 1'700'000'000;
  c.local_backup_enabled = true;
  c.local_backup_dir = "/home/ada/backups";
  c.local_backup_interval_second = 3600;
  c.local_backup_include_snippets = false;
  c.local_backup_include_clipboard = false;
  c.local_backup_clipboard_favorites_only = true;
  c.local_backup_max_count = -1;
  c.daily_goal = 4'294'967'295U;
  c.custom_runtimes = {CustomRuntime{"deno", "Deno", "deno", {"eval", "{code}"}, "ts", "file",
                                     "// {clipboard}\n{code}", false}};
  c.ocr_model_config = OcrModelConfig{"/opt/models", false, PaddleModelVersion::kMobile,
                                      PaddleDevice::kGpu, 1};
  c.local_api_enabled = true;
  c.local_api_port = 65535;
  c.mcp_servers = {McpServerConfig{"mcp-1", "Files", "stdio", "npx files", false}};
  c.mcp_server_enabled = true;
  c.mcp_server_port = 7777;
  c.mcp_plugins_group_key = "group_id_mcp";
  c.search_welcome_text = "Hello";
  c.search_window_default_width = 640.5;
  c.search_plugin_default_height = 480.0;
  c.search_pinned_keys = {"snippet_id_1"};
  c.dev_plugin_base_dirs = {"/home/ada/plugins"};
  c.plugin_backend_idle_timeout_sec = 18'446'744'073'709'551'615ULL;
  c.plugin_backend_max_instances = 0;
  c.plugin_backend_http_enabled = false;
  c.plugin_backend_path_prefix = {"/opt/node/bin"};
  c.ai_providers = {AiProviderConfig{"ai_openai_1", "OpenAI", "openai", "sk-secret",
                                     "https://api.example/v1", "gpt-4o"},
                    AiProviderConfig{"ai_custom_2", std::nullopt, "custom", "sk-other", std::nullopt,
                                     std::nullopt}};
  c.ai_default_provider_id = "ai_openai_1";
  c.ai_use_mcp_tools = true;
  c.ai_prompt_context = "Context: {{filename}}";
  c.ai_skills = {AiSkillConfig{"skill_1", "Shorten", "Shorten {{voiceTranscript}}", "chat.assistant",
                               "final_text", true, "ai_custom_2", false, -5}};
  c.ai_custom_scenarios = {AiCustomScenario{"skill_1", "Shorten", "Shorten {{voiceTranscript}}"}};
  ImageHostConfig s3{"host-s3", "Bucket", ImageHostType::kS3};
  s3.enabled = false;
  s3.base_path = "img/{{yyyy}}";
  s3.endpoint = "https://s3.example";
  s3.region = "eu-west-1";
  s3.bucket = "pictures";
  s3.access_key_id = "AKIA_secret";
  s3.secret_access_key = "s3_secret";
  s3.force_path_style = true;
  ImageHostConfig sftp{"host-sftp", "Server", ImageHostType::kSftp};
  sftp.host = "files.example";
  sftp.port = 2222;
  sftp.username = "ada";
  sftp.password = "sftp_secret";
  sftp.remote_path = "/var/www/img";
  ImageHostConfig every{"host-all", "All", ImageHostType::kQiniu};
  every.public_base_url = "https://cdn.example";
  every.owner = "ada";
  every.repo = "pics";
  every.branch = "main";
  every.token = "token_secret";
  every.cdn_base_url = "https://cdn2.example";
  every.access_key = "ak_secret";
  every.secret_key = "sk_secret";
  every.domain = "img.example";
  every.access_key_secret = "aks_secret";
  every.secret_id = "sid_secret";
  every.app_id = "1250000000";
  every.operator_name = "op";
  every.local_dir = "/tmp/img";
  every.client_id = "imgur_secret";
  c.image_hosts = {s3, sftp, every};
  c.default_image_host_id = "host-s3";
  c.fillin_window_position = "cursor";
  c.fillin_stay_open_on_blur = false;
  c.enable_inline_search = true;
  c.inline_search_position = "mouse";
  c.inline_search_caret_max_width = 800.25;
  c.inline_search_caret_max_height = 1e-3;
  c.inline_search_prefix = ";;";
  c.tabstop_jump_enabled = false;
  c.tabstop_jump_keys = {};
  c.custom_css = "body { color: red; }";
  c.startup_config = StartupConfig{false, true, false, true, false};
  c.analytics_enabled = false;
  c.cloud_token = "cloud_secret";
  c.cloud_api_base = "https://cloud.example/api";
  c.cloud_sync_interval_secs = -600;
  c.cloud_personal_sync_enabled = true;
  c.cloud_personal_sync_confirmed = true;
  c.cloud_personal_gist_cursor = "g-cursor";
  c.cloud_personal_group_cursor = "gr-cursor";
  c.cloud_personal_order_cursor = "o-cursor";
  c.cloud_last_sync_at = -1;
  c.voice_input_enabled = true;
  c.voice_hotkey = "⌥+Space";
  c.voice_ptt_mode = "toggle";
  c.voice_default_mode = "trigger";
  c.voice_trigger_fallback = "toast";
  c.voice_asr_providers = {VoiceAsrConfig{"asr-1", "Groq", "groq", "https://asr.example/v1",
                                          "asr_secret", "whisper-large-v3-turbo", "de"}};
  c.voice_default_asr_provider = "asr-1";
  c.voice_silence_autostop_secs = 3;
  c.voice_sound_enabled = false;
  c.voice_ai_hotkey = "⌥+⇧+Space";
  c.voice_local_asr_enabled = true;
  c.voice_local_asr_model = "qwen3-asr-1.7b";
  c.voice_local_asr_mirror = "HF-Mirror";
  c.voice_local_asr_keep_alive_secs = 86400;
  c.voice_dictation_skill_id = "__tvl_voice_clean__";
  c.paste_keys = {AppPasteKey{"Gnome-terminal", "ctrlShiftV"}, AppPasteKey{"/opt/old/bin/editor", "typeKeys"}};
  return c;
}

}  // namespace tvl_models::testing_samples
