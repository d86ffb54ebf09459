// Writing the settings record: every key in declaration order, none as null
// and never left out, numbers by kind, and the tree form with the same
// members.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "settings_samples.h"
#include "tvl_models/config.h"

namespace tvl_models {
namespace {

// The 123 keys in declaration order.
const std::vector<std::string>& declared_keys() {
  static const std::vector<std::string> keys = {
      "name", "version", "minimize", "autostart", "enableShortcut", "enableSound",
      "enableNeedTriggerKey", "keepTriggerKey", "enableToolbar", "triggerKeys", "triggerMatchType",
      "adaptiveCase", "wordBoundary", "enableSuggestedSnippets", "language", "theme", "primaryColor",
      "accountType", "githubToken", "githubApiBase", "giteeToken", "gitlabUrl", "gitlabToken",
      "userEmail", "userAvatar", "autoSync", "autoSyncSecond", "machineId", "toggleMainWindowHotkey",
      "toggleAppHotkey", "toggleSearchHotkey", "toggleSettingsHotkey", "createFromClipboardHotkey",
      "createSnippetHotkey", "editLastExpandedHotkey", "reexpandLastHotkey", "toggleClipboardHotkey",
      "captureHotkey", "stopGifRecordingHotkey", "trayFullscreenHotkey", "trayDelayedScreenshotHotkey",
      "trayWindowHotkey", "trayScrollHotkey", "trayGifHotkey", "webdavEnabled", "webdavUrl",
      "webdavUsername", "webdavPassword", "webdavBackupPath", "webdavIncludeClipboard",
      "webdavClipboardFavoritesOnly", "webdavLastSyncChecksum", "webdavLastSyncTimestamp",
      "localBackupEnabled", "localBackupDir", "localBackupIntervalSecond", "localBackupIncludeSnippets",
      "localBackupIncludeClipboard", "localBackupClipboardFavoritesOnly", "localBackupMaxCount",
      "dailyGoal", "customRuntimes", "ocrModelConfig", "localApiEnabled", "localApiPort", "mcpServers",
      "mcpServerEnabled", "mcpServerPort", "mcpPluginsGroupKey", "searchWelcomeText",
      "searchWindowDefaultWidth", "searchPluginDefaultHeight", "searchPinnedKeys", "devPluginBaseDirs",
      "pluginBackendIdleTimeoutSec", "pluginBackendMaxInstances", "pluginBackendHttpEnabled",
      "pluginBackendPathPrefix", "aiProviders", "aiDefaultProviderId", "aiUseMcpTools",
      "aiPromptContext", "aiSkills", "aiCustomScenarios", "imageHosts", "defaultImageHostId",
      "fillinWindowPosition", "fillinStayOpenOnBlur", "enableInlineSearch", "inlineSearchPosition",
      "inlineSearchCaretMaxWidth", "inlineSearchCaretMaxHeight", "inlineSearchPrefix",
      "tabstopJumpEnabled", "tabstopJumpKeys", "customCss", "startupConfig", "analyticsEnabled",
      "cloudToken", "cloudApiBase", "cloudSyncIntervalSecs", "cloudPersonalSyncEnabled",
      "cloudPersonalSyncConfirmed", "cloudPersonalGistCursor", "cloudPersonalGroupCursor",
      "cloudPersonalOrderCursor", "cloudLastSyncAt", "voiceInputEnabled", "voiceHotkey",
      "voicePttMode", "voiceDefaultMode", "voiceTriggerFallback", "voiceAsrProviders",
      "voiceDefaultAsrProvider", "voiceSilenceAutostopSecs", "voiceSoundEnabled", "voiceAiHotkey",
      "voiceLocalAsrEnabled", "voiceLocalAsrModel", "voiceLocalAsrMirror", "voiceLocalAsrKeepAliveSecs",
      "voiceDictationSkillId", "pasteKeys"};
  return keys;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SettingsWriter, EveryKeyInOrderAndNoneAsNull) {
  ASSERT_EQ(declared_keys().size(), 123U);
  // Every optional value unset: all 123 keys are written, 28 of them null.
  Config unset = Config::defaults();
  unset.ai_prompt_context.reset();
  const auto written = nlohmann::ordered_json::parse(unset.serialize());
  EXPECT_EQ(keys_of(written), declared_keys());
  std::vector<std::string> nulls;
  for (auto it = written.begin(); it != written.end(); ++it) {
    if (it->is_null()) nulls.push_back(it.key());
  }
  EXPECT_EQ(nulls.size(), 28U);
  EXPECT_EQ(written["webdavLastSyncTimestamp"], nullptr);
  EXPECT_EQ(written["searchWindowDefaultWidth"], nullptr);
  EXPECT_EQ(written["aiPromptContext"], nullptr);

  // Nested entries write every key too, none as null.
  const auto full = nlohmann::ordered_json::parse(testing_samples::every_field_set().serialize());
  EXPECT_EQ(keys_of(full), declared_keys());
  EXPECT_EQ(full["aiProviders"][1].dump(),
            R"({"id":"ai_custom_2","name":null,"provider":"custom","apiKey":"sk-other","endpoint":null,"model":null})");
  EXPECT_EQ(full["imageHosts"][1].size(), 31U);
  EXPECT_EQ(full["imageHosts"][1]["bucket"], nullptr);
  EXPECT_EQ(full["ocrModelConfig"].dump(),
            R"({"modelsDir":"/opt/models","autoDownload":false,"paddleModelVersion":"mobile","paddleDevice":"gpu","paddleGpuDeviceId":1})");
  EXPECT_EQ(full["startupConfig"].dump(),
            R"({"preheatCaptureWindow":false,"preheatSearchWindow":true,"enableClipboardIndex":false,"enableStats":true,"enablePeriodicCleanup":false})");
}

TEST(SettingsWriter, CompactTextWithNumbersByKind) {
  Config c = Config::defaults();
  c.cloud_sync_interval_secs = -600;
  c.cloud_last_sync_at = std::numeric_limits<std::int64_t>::min();
  c.plugin_backend_idle_timeout_sec = std::numeric_limits<std::uint64_t>::max();
  c.search_window_default_width = 640.5;
  c.inline_search_caret_max_height = std::nan("");
  c.name = "Line\nbreak \"quoted\" ⌘";
  const std::string text = c.serialize();
  EXPECT_NE(text.find(R"("name":"Line\nbreak \"quoted\" ⌘","version":"2.0.0","minimize":false,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("inlineSearchCaretMaxWidth":1200.0,"inlineSearchCaretMaxHeight":null,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("searchWindowDefaultWidth":640.5,)"), std::string::npos);
  EXPECT_NE(text.find(R"("cloudSyncIntervalSecs":-600,)"), std::string::npos);
  EXPECT_NE(text.find(R"("cloudLastSyncAt":-9223372036854775808,)"), std::string::npos);
  EXPECT_NE(text.find(R"("pluginBackendIdleTimeoutSec":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(text.find(R"("triggerKeys":["spacebar"],)"), std::string::npos);
  EXPECT_NE(text.find(R"("tabstopJumpKeys":["alt"],)"), std::string::npos);
  EXPECT_EQ(text.find_first_of(" \n\t"), text.find(" \\\"quoted"));  // only the name's own blank
}

TEST(SettingsWriter, ARecordWithEveryFieldSetReadsBackEqual) {
  const Config full = testing_samples::every_field_set();
  auto again = Config::from_json(full.serialize());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, full);
  EXPECT_EQ(again->serialize(), full.serialize());
}

TEST(SettingsWriter, TheTreeHoldsTheSameMembersInByteOrder) {
  const Config full = testing_samples::every_field_set();
  const nlohmann::json tree = full.to_value();
  EXPECT_EQ(tree, nlohmann::json::parse(full.serialize()));
  std::vector<std::string> sorted = declared_keys();
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> tree_keys;
  for (auto it = tree.begin(); it != tree.end(); ++it) tree_keys.push_back(it.key());
  EXPECT_EQ(tree_keys, sorted);
  // Floats stay floats in the tree, whole or not.
  EXPECT_TRUE(Config::defaults().to_value()["inlineSearchCaretMaxWidth"].is_number_float());
  auto back = Config::from_value(tree);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, full);
}

}  // namespace
}  // namespace tvl_models
