// Reading the stored settings record: required keys in declaration order,
// the values absent keys take, value kinds by width, the array form's
// boundary, and a bad list entry or sub-record failing the whole record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "settings_samples.h"
#include "tvl_models/config.h"
#include "tvl_models/config_defaults.h"

namespace tvl_models {
namespace {

using testing_samples::kRequiredKeys;
using testing_samples::required_only;
using testing_samples::required_with;

Config read_config_ok(const std::string& text) {
  auto config = Config::from_json(text);
  EXPECT_TRUE(config.has_value()) << config.error().text() << "\n" << text;
  return config.value_or(Config{});
}

std::string read_config_error(const std::string& text) {
  auto config = Config::from_json(text);
  if (config.has_value()) return "read without error";
  return config.error().message();
}

TEST(SettingsReader, EachRequiredKeyIsReportedWhenItAndEveryLaterOneIsMissing) {
  for (std::size_t i = 0; i < std::size(kRequiredKeys); ++i) {
    auto alone = required_only();
    alone.erase(std::string(kRequiredKeys[i]));
    EXPECT_EQ(read_config_error(alone.dump()), "missing field `" + std::string(kRequiredKeys[i]) + "`");

    // With every later required key gone too, the earliest still wins.
    auto from_here = required_only();
    for (std::size_t j = i; j < std::size(kRequiredKeys); ++j) from_here.erase(std::string(kRequiredKeys[j]));
    EXPECT_EQ(read_config_error(from_here.dump()), "missing field `" + std::string(kRequiredKeys[i]) + "`");
  }
  EXPECT_EQ(read_config_error("{}"), "missing field `name`");
}

TEST(SettingsReader, TheReportIsByDeclarationOrderNotByOrderInTheText) {
  // `webdavEnabled` comes first in the text and `version` last, both absent.
  auto object = required_only();
  object.erase("version");
  object.erase("webdavEnabled");
  nlohmann::ordered_json reversed;
  for (auto it = object.rbegin(); it != object.rend(); ++it) reversed[it.key()] = it.value();
  EXPECT_EQ(read_config_error(reversed.dump()), "missing field `version`");

  auto lacks_language_and_machine = required_only();
  lacks_language_and_machine.erase("machineId");
  lacks_language_and_machine.erase("language");
  EXPECT_EQ(read_config_error(lacks_language_and_machine.dump()), "missing field `language`");
}

TEST(SettingsReader, AbsentKeysTakeTheirStoredRecordValues) {
  const Config c = read_config_ok(required_only().dump());
  EXPECT_FALSE(c.keep_trigger_key);
  EXPECT_TRUE(c.adaptive_case);
  EXPECT_TRUE(c.word_boundary);
  EXPECT_TRUE(c.enable_suggested_snippets);
  EXPECT_EQ(c.theme, "system");
  EXPECT_EQ(c.toggle_settings_hotkey, "⌘+,");
  EXPECT_EQ(c.capture_hotkey, "⌘+⇧+A");
  EXPECT_EQ(c.stop_gif_recording_hotkey, "⌃+⇧+G");
  for (const std::string* hotkey :
       {&c.create_from_clipboard_hotkey, &c.create_snippet_hotkey, &c.edit_last_expanded_hotkey,
        &c.reexpand_last_hotkey, &c.toggle_clipboard_hotkey, &c.tray_fullscreen_hotkey,
        &c.tray_delayed_screenshot_hotkey, &c.tray_window_hotkey, &c.tray_scroll_hotkey,
        &c.tray_gif_hotkey, &c.voice_hotkey, &c.voice_ai_hotkey}) {
    EXPECT_EQ(*hotkey, "");
  }
  EXPECT_EQ(c.local_backup_interval_second, 1800);
  EXPECT_TRUE(c.local_backup_include_snippets);
  EXPECT_TRUE(c.local_backup_include_clipboard);
  EXPECT_EQ(c.local_backup_max_count, 100);
  EXPECT_EQ(c.daily_goal, 20U);
  EXPECT_EQ(c.ocr_model_config, OcrModelConfig{});
  EXPECT_EQ(c.local_api_port, 0);
  EXPECT_EQ(c.mcp_server_port, 0);
  EXPECT_EQ(c.search_welcome_text, "Hi, Tavrel~");
  EXPECT_EQ(c.plugin_backend_idle_timeout_sec, 300U);
  EXPECT_EQ(c.plugin_backend_max_instances, 3U);
  EXPECT_TRUE(c.plugin_backend_http_enabled);
  EXPECT_EQ(c.ai_skills, default_ai_skills());
  EXPECT_TRUE(c.ai_custom_scenarios.empty());
  EXPECT_FALSE(c.ai_prompt_context.has_value());
  EXPECT_EQ(c.fillin_window_position, "center");
  EXPECT_TRUE(c.fillin_stay_open_on_blur);
  EXPECT_FALSE(c.enable_inline_search);
  EXPECT_EQ(c.inline_search_position, "caret");
  EXPECT_EQ(c.inline_search_caret_max_width, 1200.0);
  EXPECT_EQ(c.inline_search_caret_max_height, 400.0);
  EXPECT_EQ(c.inline_search_prefix, "//");
  EXPECT_TRUE(c.tabstop_jump_enabled);
  EXPECT_EQ(c.tabstop_jump_keys, std::vector<std::string>{"alt"});
  EXPECT_EQ(c.startup_config, StartupConfig{});
  EXPECT_TRUE(c.analytics_enabled);
  EXPECT_EQ(c.cloud_sync_interval_secs, 600);
  EXPECT_EQ(c.voice_ptt_mode, "hold");
  EXPECT_EQ(c.voice_default_mode, "dictation");
  EXPECT_EQ(c.voice_trigger_fallback, "dictate");
  EXPECT_EQ(c.voice_silence_autostop_secs, 0U);
  EXPECT_TRUE(c.voice_sound_enabled);
  EXPECT_EQ(c.voice_local_asr_model, "qwen3-asr-0.6b");
  EXPECT_EQ(c.voice_local_asr_mirror, "huggingface");
  EXPECT_EQ(c.voice_local_asr_keep_alive_secs, 180U);
  for (const bool off : {c.webdav_include_clipboard, c.webdav_clipboard_favorites_only, c.local_backup_enabled,
                         c.local_backup_clipboard_favorites_only, c.local_api_enabled, c.mcp_server_enabled,
                         c.ai_use_mcp_tools, c.cloud_personal_sync_enabled, c.cloud_personal_sync_confirmed,
                         c.voice_input_enabled, c.voice_local_asr_enabled}) {
    EXPECT_FALSE(off);
  }
  EXPECT_FALSE(c.primary_color || c.github_token || c.github_api_base || c.gitee_token || c.gitlab_url ||
               c.gitlab_token || c.user_email || c.user_avatar || c.webdav_url || c.webdav_username ||
               c.webdav_password || c.webdav_backup_path || c.webdav_last_sync_checksum ||
               c.webdav_last_sync_timestamp || c.local_backup_dir || c.mcp_plugins_group_key ||
               c.search_window_default_width || c.search_plugin_default_height ||
               c.ai_default_provider_id || c.default_image_host_id || c.custom_css || c.cloud_token ||
               c.cloud_api_base || c.cloud_personal_gist_cursor || c.cloud_personal_group_cursor ||
               c.cloud_personal_order_cursor || c.cloud_last_sync_at);
  EXPECT_TRUE(c.custom_runtimes.empty() && c.mcp_servers.empty() && c.search_pinned_keys.empty() &&
              c.dev_plugin_base_dirs.empty() && c.plugin_backend_path_prefix.empty() &&
              c.ai_providers.empty() && c.image_hosts.empty() && c.voice_asr_providers.empty() && c.paste_keys.empty());
  EXPECT_EQ(c.voice_default_asr_provider, "");
  EXPECT_EQ(c.voice_dictation_skill_id, "");
}

TEST(SettingsReader, PresentValuesWinOverDefaults) {
  EXPECT_TRUE(read_config_ok(required_with("aiSkills", nlohmann::ordered_json::array())).ai_skills.empty());
  EXPECT_TRUE(read_config_ok(required_with("tabstopJumpKeys", nlohmann::ordered_json::array())).tabstop_jump_keys.empty());
  EXPECT_EQ(read_config_ok(required_with("theme", "")).theme, "");
  EXPECT_EQ(read_config_ok(required_with("theme", "Solarized")).theme, "Solarized");
  EXPECT_EQ(read_config_ok(required_with("voiceLocalAsrKeepAliveSecs", 86400)).voice_local_asr_keep_alive_secs, 86400U);
  EXPECT_EQ(read_config_ok(required_with("voiceLocalAsrModel", "qwen3-asr-1.7b")).voice_local_asr_model,
            "qwen3-asr-1.7b");
  EXPECT_EQ(read_config_ok(required_with("autoSyncSecond", 15)).auto_sync_second, 15);
  EXPECT_EQ(read_config_ok(required_with("startupConfig", {{"enableStats", false}})).startup_config,
            (StartupConfig{true, true, true, false, true}));
  EXPECT_EQ(read_config_ok(required_with("startupConfig", {false})).startup_config,
            (StartupConfig{false, true, true, true, true}));
  EXPECT_EQ(read_config_ok(required_with("startupConfig", nlohmann::ordered_json::object())).startup_config,
            StartupConfig{});
}

struct ValueCase {
  const char* key;
  nlohmann::ordered_json value;
  std::string error;  // empty: reads
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.key << "=" << c.value.dump(); }

class SettingsValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValueTest, ReadsOrFailsByTheKeysKind) {
  const std::string text = required_with(GetParam().key, GetParam().value);
  if (GetParam().error.empty()) {
    auto config = Config::from_json(text);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(nlohmann::ordered_json::parse(config->serialize())[GetParam().key], GetParam().value);
  } else {
    EXPECT_EQ(read_config_error(text), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsValueTest,
    testing::Values(
        ValueCase{"theme", nullptr, "invalid type: null, expected a string"},
        ValueCase{"primaryColor", nullptr, ""},
        ValueCase{"name", 1, "invalid type: integer `1`, expected a string"},
        ValueCase{"minimize", 0, "invalid type: integer `0`, expected a boolean"},
        ValueCase{"minimize", "true", "invalid type: string \"true\", expected a boolean"},
        ValueCase{"dailyGoal", 20.0, "invalid type: floating point `20.0`, expected u32"},
        ValueCase{"dailyGoal", -1, "invalid value: integer `-1`, expected u32"},
        ValueCase{"dailyGoal", 4294967296, "invalid value: integer `4294967296`, expected u32"},
        ValueCase{"dailyGoal", 4294967295U, ""},
        ValueCase{"autoSyncSecond", -5, ""},
        ValueCase{"autoSyncSecond", 2147483647, ""},
        ValueCase{"autoSyncSecond", 2147483648, "invalid value: integer `2147483648`, expected i32"},
        ValueCase{"localBackupMaxCount", -1, ""},
        ValueCase{"localApiPort", 65535, ""},
        ValueCase{"localApiPort", 65536, "invalid value: integer `65536`, expected u16"},
        ValueCase{"mcpServerPort", -1, "invalid value: integer `-1`, expected u16"},
        ValueCase{"localApiPort", 8080.0, "invalid type: floating point `8080.0`, expected u16"},
        ValueCase{"pluginBackendMaxInstances", -1, "invalid value: integer `-1`, expected u64"},
        ValueCase{"pluginBackendMaxInstances", 1.5, "invalid type: floating point `1.5`, expected u64"},
        ValueCase{"pluginBackendIdleTimeoutSec", 18446744073709551615ULL, ""},
        ValueCase{"cloudLastSyncAt", -1, ""},
        ValueCase{"cloudLastSyncAt", 9223372036854775808ULL,
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ValueCase{"webdavLastSyncTimestamp", nullptr, ""},
        ValueCase{"inlineSearchCaretMaxWidth", 800.5, ""},
        ValueCase{"inlineSearchCaretMaxWidth", "800", "invalid type: string \"800\", expected f64"},
        ValueCase{"inlineSearchCaretMaxWidth", nullptr, "invalid type: null, expected f64"},
        ValueCase{"searchWindowDefaultWidth", nullptr, ""},
        ValueCase{"searchWindowDefaultWidth", 640.0, ""},
        ValueCase{"pluginBackendPathPrefix", "/usr/bin", "invalid type: string \"/usr/bin\", expected a sequence"},
        ValueCase{"pluginBackendPathPrefix", {"/usr/bin"}, ""},
        ValueCase{"triggerKeys", {"space", 1}, "invalid type: integer `1`, expected a string"},
        ValueCase{"startupConfig", "on", "invalid type: string \"on\", expected struct StartupConfig"},
        ValueCase{"ocrModelConfig", nullptr, "invalid type: null, expected struct OcrModelConfig"}));

TEST(SettingsReader, IntegersBecomeFloatsWhereTheKeyIsFloating) {
  const Config c = read_config_ok(required_with("inlineSearchCaretMaxWidth", 800));
  EXPECT_EQ(c.inline_search_caret_max_width, 800.0);
  EXPECT_EQ(read_config_ok(required_with("searchWindowDefaultWidth", 640)).search_window_default_width, 640.0);
}

TEST(SettingsReader, RepeatedAndUnknownKeys) {
  std::string twice = required_only().dump();
  twice.insert(1, R"("theme":"dark","theme":"dark",)");
  EXPECT_EQ(read_config_error(twice), "duplicate field `theme`");

  std::string unknown = required_only().dump();
  unknown.insert(1, R"("futureKey":[{"a":[null,{"b":1}]},{}],"Theme":1,)");
  EXPECT_EQ(read_config_ok(unknown), read_config_ok(required_only().dump()));

  // Near misses of known keys: the same length and ends with another middle,
  // another letter case, a prefix, a key with a tail.
  for (const char* near : {"localBackupExcludeSnippets", "cloudPersonalGistCursoR", "webdavUr", "webdavUrl2",
                           "voiceHotKey", "apiKey", "api_key"}) {
    const Config c = read_config_ok(required_with(near, false));
    EXPECT_TRUE(c.local_backup_include_snippets) << near;
    EXPECT_EQ(c, read_config_ok(required_only().dump())) << near;
  }
}

TEST(SettingsReader, WhiteSpaceAroundTheRecordButNothingElse) {
  const std::string text = required_only().dump();
  EXPECT_EQ(read_config_ok(" \n" + text + "\n"), read_config_ok(text));
  auto trailing = Config::from_json(text + "{}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message(), "trailing characters");
  auto empty = Config::from_json(" \n ");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), json::JsonError::Kind::kEof);
  EXPECT_EQ(read_config_error("\"settings\""), "invalid type: string \"settings\", expected struct Config");
}

// The array form: the values in declaration order. Every value up to
// `webdavBackupPath` (position 48) must be there; the optional texts among
// them have no default here although an object may leave them out.
class SettingsArrayFormTest : public testing::Test {
 protected:
  static nlohmann::ordered_json first(std::size_t count) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    std::size_t i = 0;
    for (const auto& value : values_in_order()) {
      if (i++ == count) break;
      array.push_back(value);
    }
    return array;
  }
  static nlohmann::ordered_json values_in_order() {
    return nlohmann::ordered_json::parse(Config::default_with_machine_id("machine-1").serialize());
  }
};

TEST_F(SettingsArrayFormTest, EndingAtWebdavBackupPathReadsTheRest) {
  const auto all = values_in_order();
  ASSERT_EQ(all.size(), 123U);
  auto it = all.begin();
  std::advance(it, 48);
  ASSERT_EQ(it.key(), "webdavBackupPath");

  const Config shortest = read_config_ok(first(49).dump());
  EXPECT_EQ(shortest.machine_id, "machine-1");
  EXPECT_EQ(shortest.ai_skills, default_ai_skills());
  EXPECT_EQ(shortest.voice_local_asr_keep_alive_secs, 180U);
  EXPECT_FALSE(shortest.ai_prompt_context.has_value());
  // The whole array reads as the object does.
  EXPECT_EQ(read_config_ok(first(123).dump()), read_config_ok(all.dump()));
}

TEST_F(SettingsArrayFormTest, EndingEarlierFailsAtTheFirstMissingPosition) {
  struct Case {
    std::size_t length;
    std::size_t position;
  };
  // 7 values: `keepTriggerKey` (7) has a default, `enableToolbar` (8) not;
  // 16 values: `primaryColor` (16) has a default, `accountType` (17) not.
  // 18 values: `githubToken` (18) is optional but has no default here.
  for (const Case c : {Case{0, 0}, Case{7, 8}, Case{16, 17}, Case{17, 17}, Case{18, 18}, Case{24, 24},
                       Case{45, 45}, Case{48, 48}}) {
    EXPECT_EQ(read_config_error(first(c.length).dump()),
              "invalid length " + std::to_string(c.position) + ", expected struct Config with 123 elements")
        << c.length;
  }
  EXPECT_EQ(read_config_ok(first(49).dump()).webdav_backup_path, std::nullopt);
}

TEST_F(SettingsArrayFormTest, MoreValuesThanKeysFail) {
  auto too_long = first(123);
  too_long.push_back(true);
  auto from_text = Config::from_json(too_long.dump());
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().message(), "trailing characters");
  auto from_tree = Config::from_value(nlohmann::json::parse(too_long.dump()));
  ASSERT_FALSE(from_tree.has_value());
  EXPECT_EQ(from_tree.error().message(), "invalid length 124, expected fewer elements in array");
}

// A bad element anywhere below the record fails the whole record, with the
// element's own error.
struct EntryCase {
  const char* name;
  const char* key;
  const char* value;  // JSON text
  std::string error;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class SettingsEntryErrorTest : public testing::TestWithParam<EntryCase> {};

TEST_P(SettingsEntryErrorTest, FailsTheWholeRecordFromTextAndFromTree) {
  const std::string text = required_with(GetParam().key, nlohmann::ordered_json::parse(GetParam().value));
  EXPECT_EQ(read_config_error(text), GetParam().error);
  auto from_tree = Config::from_value(nlohmann::json::parse(text));
  ASSERT_FALSE(from_tree.has_value());
  EXPECT_EQ(from_tree.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsEntryErrorTest,
    testing::Values(
        EntryCase{"runtime_without_args", "customRuntimes",
                  R"([{"id":"py","name":"Python","executable":"python3","args":[]},
                      {"id":"rb","name":"Ruby","executable":"ruby"}])",
                  "missing field `args`"},
        EntryCase{"runtime_args_as_text", "customRuntimes",
                  R"([{"id":"py","name":"Python","executable":"python3","args":"-c {code}"}])",
                  "invalid type: string \"-c {code}\", expected a sequence"},
        EntryCase{"ocr_device_in_capitals", "ocrModelConfig", R"({"paddleDevice":"GPU"})",
                  "unknown variant `GPU`, expected `cpu` or `gpu`"},
        EntryCase{"ocr_gpu_fraction", "ocrModelConfig", R"({"paddleGpuDeviceId":1.5})",
                  "invalid type: floating point `1.5`, expected i32"},
        EntryCase{"mcp_server_without_name", "mcpServers", R"([{"id":"a","name":"A"},{"id":"b"}])",
                  "missing field `name`"},
        EntryCase{"mcp_server_name_null", "mcpServers", R"([{"id":"a","name":null}])",
                  "invalid type: null, expected a string"},
        EntryCase{"provider_without_id", "aiProviders", R"([{"name":"OpenAI","provider":"openai"}])",
                  "missing field `id`"},
        EntryCase{"provider_kind_null", "aiProviders", R"([{"id":"a","provider":null}])",
                  "invalid type: null, expected a string"},
        EntryCase{"provider_key_twice", "aiProviders", R"([{"id":"a","api_key":"k","apiKey":"k"}])",
                  "duplicate field `apiKey`"},
        EntryCase{"skill_without_format", "aiSkills",
                  R"([{"id":"s","label":"L","promptTemplate":"P","skillId":"snippet.review"}])",
                  "missing field `responseFormat`"},
        EntryCase{"skill_sort_order_too_big", "aiSkills",
                  R"([{"id":"s","label":"L","promptTemplate":"P","skillId":"x","responseFormat":"default",
                       "sortOrder":2147483648}])",
                  "invalid value: integer `2147483648`, expected i32"},
        EntryCase{"skill_array_too_short", "aiSkills", R"([["s","L","P","x"]])",
                  "invalid length 4, expected struct AiSkillConfig with 9 elements"},
        EntryCase{"scenario_without_label", "aiCustomScenarios", R"([{"id":"s","promptTemplate":"P"}])",
                  "missing field `label`"},
        EntryCase{"image_host_unknown_kind", "imageHosts", R"([{"id":"h","name":"H","type":"cos"}])",
                  "unknown variant `cos`, expected one of `smms`, `github`, `qiniu`, `aliyun`, `tencent`, "
                  "`upyun`, `imgur`, `s3`, `webdav`, `local`, `sftp`"},
        EntryCase{"image_host_port_too_big", "imageHosts", R"([{"id":"h","name":"H","port":70000}])",
                  "invalid value: integer `70000`, expected u16"},
        EntryCase{"image_host_enabled_null", "imageHosts", R"([{"id":"h","name":"H","enabled":null}])",
                  "invalid type: null, expected a boolean"},
        EntryCase{"image_host_one_value", "imageHosts", R"([["h"]])",
                  "invalid length 1, expected struct ImageHostConfig with 31 elements"},
        EntryCase{"startup_switch_as_number", "startupConfig", R"({"enableStats":0})",
                  "invalid type: integer `0`, expected a boolean"},
        EntryCase{"asr_key_null", "voiceAsrProviders", R"([{"id":"a"},{"id":"b","apiKey":null}])",
                  "invalid type: null, expected a string"},
        EntryCase{"asr_without_id", "voiceAsrProviders", R"([{"name":"Whisper"}])", "missing field `id`"},
        EntryCase{"asr_empty_array", "voiceAsrProviders", R"([[]])",
                  "invalid length 0, expected struct VoiceAsrConfig with 7 elements"}));

TEST(SettingsReader, TextAndTreeReadTheSameRecord) {
  const Config full = testing_samples::every_field_set();
  const std::string text = full.serialize();
  EXPECT_EQ(read_config_ok(text), full);
  auto from_tree = Config::from_value(nlohmann::json::parse(text));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text();
  EXPECT_EQ(*from_tree, full);
}

// The settings page hands the record over whole; a text beyond what its
// field holds is refused with the field and the bound, while the same
// record stored by an older build still reads.
TEST(SettingsReader, PageRecordsKeepTextsWithinTheirFieldsBounds) {
  const auto text = [](std::size_t bytes) { return std::string(bytes, 'x'); };
  const auto with = [](const char* key, nlohmann::json value) {
    auto tree = Config::defaults().to_value();
    tree[key] = std::move(value);
    return tree;
  };
  const auto skill = [](std::string prompt) {
    auto skills = Config::defaults().to_value()["aiSkills"];
    skills[0]["promptTemplate"] = std::move(prompt);
    return skills;
  };
  const struct {
    nlohmann::json record;
    std::string error;  // empty: reads
  } cases[] = {
      {with("toggleAppHotkey", text(4096)), ""},
      {with("toggleAppHotkey", text(4097)), "toggleAppHotkey: text longer than 4096 bytes"},
      {with("triggerKeys", {"Tab", text(4097)}), "triggerKeys: text longer than 4096 bytes"},
      {with("webdavUrl", text(65536)), ""},
      {with("webdavUrl", text(65537)), "webdavUrl: text longer than 65536 bytes"},
      {with("customCss", text(1 << 20)), ""},
      {with("customCss", text((1 << 20) + 1)), "customCss: text longer than 1048576 bytes"},
      {with("aiPromptContext", text((1 << 20) + 1)), "aiPromptContext: text longer than 1048576 bytes"},
      // Inside lists of sub-records, keys included, and under unknown keys.
      {with("aiSkills", skill(text(1 << 20))), ""},
      {with("aiSkills", skill(text((1 << 20) + 1))), "aiSkills: text longer than 1048576 bytes"},
      {with("mcpServers", nlohmann::json::array({{{text((1 << 20) + 1), 1}}})),
       "mcpServers: text longer than 1048576 bytes"},
      {with("notAKey", text((1 << 20) + 1)), "notAKey: text longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const auto read = Config::from_value(c.record);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value()) << c.error;
      EXPECT_EQ(read.error().text(), c.error);
      EXPECT_EQ(read.error().kind(), json::JsonError::Kind::kInvalidValue);
    }
  }

  // The array form is bounded by position.
  auto array = nlohmann::json::array();
  const auto in_order = nlohmann::ordered_json::parse(Config::defaults().serialize());
  for (const auto& [key, value] : in_order.items()) {
    array.push_back(key == "machineId" ? nlohmann::json(text(4097)) : nlohmann::json::parse(value.dump()));
  }
  EXPECT_EQ(Config::from_value(array).error().text(), "machineId: text longer than 4096 bytes");

  // Stored text is read as it was written.
  auto stored = Config::defaults();
  stored.toggle_app_hotkey = text(5000);
  stored.custom_css = text(2 << 20);
  EXPECT_EQ(read_config_ok(stored.serialize()), stored);
}

}  // namespace
}  // namespace tvl_models
