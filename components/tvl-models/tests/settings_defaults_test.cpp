// The settings of a new installation: the interface language from the
// locale, the values that differ from a stored record's absent keys, and the
// normalisation of the local speech-recognition keys.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "settings_samples.h"
#include "tvl_models/config.h"
#include "tvl_models/hotkey_defaults.h"
#include "tvl_models/locale.h"

namespace tvl_models {
namespace {

struct LocaleCase {
  std::optional<std::string> locale;
  const char* language;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << (c.locale ? *c.locale : "<none>"); }

class LanguageFromLocaleTest : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageFromLocaleTest, PicksTheInterfaceLanguage) {
  const auto& locale = GetParam().locale;
  EXPECT_EQ(language_from_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt),
            GetParam().language);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageFromLocaleTest,
    testing::Values(LocaleCase{"en-US", "en"}, LocaleCase{"ja_JP.UTF-8", "ja"}, LocaleCase{"DE", "de"},
                    LocaleCase{"pt-BR", "en"}, LocaleCase{"fra", "en"}, LocaleCase{std::nullopt, "en"},
                    LocaleCase{"", "en"}, LocaleCase{"zh-Hans", "zh_CN"}, LocaleCase{"zh-CN", "zh_CN"},
                    LocaleCase{"zh-Hant", "zh_TW"}, LocaleCase{"zh-TW", "zh_TW"},
                    LocaleCase{"zh_TW.UTF-8", "zh_TW"}, LocaleCase{"zh-HK", "zh_HK"}, LocaleCase{"zh", "zh_CN"},
                    LocaleCase{"zh-SG", "zh_CN"}, LocaleCase{"zh-Hans-CN", "zh_CN"},
                    LocaleCase{"zh-Hant-TW", "zh_CN"}, LocaleCase{"ko_KR", "ko"}, LocaleCase{"fr_CA", "fr"},
                    LocaleCase{"ru_RU.KOI8-R", "ru"}, LocaleCase{"C", "en"}, LocaleCase{"C.UTF-8", "en"},
                    LocaleCase{"POSIX", "en"}, LocaleCase{"de_DE@euro", "de"}, LocaleCase{"z", "en"}));

// Replaces the locale provider for one test and puts the old one back.
class ScopedLocale {
 public:
  explicit ScopedLocale(std::optional<std::string> locale)
      : previous_(set_locale_provider([locale] { return locale; })) {}
  ~ScopedLocale() { set_locale_provider(std::move(previous_)); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  LocaleProvider previous_;
};

// Sets environment variables for one test and restores them.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(UserLocale, ComesFromTheEnvironmentInPosixOrder) {
  {
    const ScopedEnvironment env{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "ko_KR"}};
    EXPECT_EQ(user_locale(), "ja_JP.UTF-8");
  }
  {
    const ScopedEnvironment env{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "ko_KR"}};
    EXPECT_EQ(user_locale(), "de_DE");
  }
  {
    const ScopedEnvironment env{{"LANG", "ko_KR.UTF-8"}};
    EXPECT_EQ(user_locale(), "ko_KR.UTF-8");
    EXPECT_EQ(Config::defaults().language, "ko");
  }
  {
    const ScopedEnvironment env{};
    EXPECT_EQ(user_locale(), std::nullopt);
    EXPECT_EQ(Config::defaults().language, "en");
  }
}

TEST(UserLocale, AnInstalledProviderReplacesTheEnvironment) {
  const ScopedEnvironment env{{"LANG", "de_DE.UTF-8"}};
  {
    const ScopedLocale locale("zh-Hant");
    EXPECT_EQ(Config::default_with_machine_id("m").language, "zh_TW");
  }
  EXPECT_EQ(Config::default_with_machine_id("m").language, "de");
}

TEST(NewInstallation, DiffersFromAStoredRecordOnlyWhereItShould) {
  const ScopedLocale locale("en_US.UTF-8");
  const Config fresh = Config::default_with_machine_id("machine-1");
  EXPECT_EQ(fresh.machine_id, "machine-1");

  // A stored record that holds only the required keys, with the values of
  // an older installation, reads once its hot keys moved as the new
  // installation except for seven keys.
  auto stored = Config::from_json(testing_samples::required_only().dump());
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  EXPECT_TRUE(migrate_hotkey_defaults(*stored));
  EXPECT_EQ(stored->create_from_clipboard_hotkey, "");
  EXPECT_EQ(stored->create_snippet_hotkey, "");
  EXPECT_EQ(stored->ai_prompt_context, std::nullopt);
  EXPECT_TRUE(stored->ai_custom_scenarios.empty());
  EXPECT_EQ(fresh.toggle_main_window_hotkey, "⌃+⌥+H");
  EXPECT_EQ(fresh.toggle_app_hotkey, "⌃+⌥+B");
  EXPECT_EQ(fresh.toggle_search_hotkey, "⌃+⌥+F");
  EXPECT_EQ(fresh.create_from_clipboard_hotkey, "⌃+⌥+V");
  EXPECT_EQ(fresh.create_snippet_hotkey, "⌃+⌥+J");
  EXPECT_EQ(fresh.edit_last_expanded_hotkey, "⌃+⌥+D");
  EXPECT_EQ(fresh.reexpand_last_hotkey, "⌃+⌥+Y");
  EXPECT_EQ(fresh.toggle_clipboard_hotkey, "⌃+⌥+C");
  EXPECT_EQ(fresh.capture_hotkey, "⌘+⇧+A");
  EXPECT_EQ(fresh.stop_gif_recording_hotkey, "⌃+⇧+G");
  EXPECT_EQ(fresh.ai_prompt_context,
            "Current file: {{filename}}; snippet description: {{snippetDescription}}; FillIn variables: "
            "{{fillinSummary}}");
  ASSERT_EQ(fresh.ai_custom_scenarios.size(), 2U);
  EXPECT_EQ(fresh.ai_custom_scenarios[0],
            (AiCustomScenario{"default_optimize_snippet", "Optimize snippet",
                              "Optimize the snippet content below. Return only the final full content with no "
                              "explanation.\n\n{{currentContent}}"}));
  EXPECT_EQ(fresh.ai_custom_scenarios[1],
            (AiCustomScenario{"default_optimize_plugin", "Optimize plugin",
                              "Optimize the entire Tavrel plugin below using the full snippet file set as "
                              "context. Return exactly one valid ```json code block in tavrel/snippet format "
                              "containing the complete updated plugin file set and nothing else.\n\nCurrent "
                              "manifest:\n{{currentContent}}\n\nSnippet files context:\n{{snippetFilesContext}}"}));

  Config adjusted = *stored;
  adjusted.create_from_clipboard_hotkey = fresh.create_from_clipboard_hotkey;
  adjusted.create_snippet_hotkey = fresh.create_snippet_hotkey;
  adjusted.edit_last_expanded_hotkey = fresh.edit_last_expanded_hotkey;
  adjusted.reexpand_last_hotkey = fresh.reexpand_last_hotkey;
  adjusted.toggle_clipboard_hotkey = fresh.toggle_clipboard_hotkey;
  adjusted.ai_prompt_context = fresh.ai_prompt_context;
  adjusted.ai_custom_scenarios = fresh.ai_custom_scenarios;
  EXPECT_EQ(adjusted, fresh);
}

TEST(NewInstallation, DefaultsIsTheSameRecordWithoutAMachineId) {
  const ScopedLocale locale("fr_FR");
  Config with_id = Config::default_with_machine_id("abc");
  EXPECT_EQ(with_id.language, "fr");
  with_id.machine_id.clear();
  EXPECT_EQ(Config::defaults(), with_id);
}

TEST(NormalizeVoiceLocalAsr, KeepsTheThreeKeysWithinWhatIsSupported) {
  struct Case {
    const char* model;
    const char* mirror;
    std::uint32_t keep_alive;
    const char* mirror_after;
    std::uint32_t keep_alive_after;
  };
  for (const Case c : {Case{"qwen3-asr-1.7b", "HF-Mirror", 3601, "huggingface", 3600},
                       Case{"", "hf-mirror", 4294967295U, "hf-mirror", 3600},
                       Case{"qwen3-asr-0.6b", "huggingface", 3600, "huggingface", 3600},
                       Case{"qwen3-asr-0.6b ", "elsewhere", 0, "huggingface", 0}}) {
    Config config = testing_samples::every_field_set();
    config.voice_local_asr_model = c.model;
    config.voice_local_asr_mirror = c.mirror;
    config.voice_local_asr_keep_alive_secs = c.keep_alive;
    Config expected = config;
    expected.voice_local_asr_model = "qwen3-asr-0.6b";
    expected.voice_local_asr_mirror = c.mirror_after;
    expected.voice_local_asr_keep_alive_secs = c.keep_alive_after;
    config.normalize_voice_local_asr();
    EXPECT_EQ(config, expected) << c.model << " " << c.mirror << " " << c.keep_alive;
  }
}

}  // namespace
}  // namespace tvl_models

namespace tvl_models {
namespace {

// Each of the moved keys stored as the older default, as the user set it,
// and empty: only the first moves.
TEST(HotkeyDefaults, OnlyAnOlderDefaultTheUserNeverChangedMoves) {
  const struct {
    const char* stored;
    const char* read;
    bool changed;
  } cases[] = {
      {"older", "current", true},         // stored old default -> new
      {"⌃+⇧+C", "⌃+⇧+C", false},          // the user chose Ctrl+Shift+C on this desktop
      {"⌘+⇧+K", "⌘+⇧+K", false},          // another key the user chose
      {"⇧+⌘+C", "⇧+⌘+C", false},          // the same keys, written by the user
      {" ⌘+⇧+C", " ⌘+⇧+C", false},        // not the default's text
      {"", "", false},                    // none stays none
  };
  for (const auto& moved : moved_hotkey_defaults()) {
    for (const auto& c : cases) {
      const std::string given = std::string_view(c.stored) == "older" ? std::string(moved.older) : c.stored;
      const std::string expected = std::string_view(c.read) == "current" ? std::string(moved.current) : c.read;
      Config config = Config::defaults();
      config.*moved.field = given;
      // Every other moved key at its current default: nothing else to move.
      EXPECT_EQ(migrate_hotkey_defaults(config), c.changed) << moved.older << " stored as " << given;
      EXPECT_EQ(config.*moved.field, expected) << moved.older << " stored as " << given;
      EXPECT_FALSE(migrate_hotkey_defaults(config)) << "a second pass changes nothing";
    }
  }
}

TEST(HotkeyDefaults, NewDefaultsTakeNoTerminalOrEditorKey) {
  for (const auto& moved : moved_hotkey_defaults()) {
    EXPECT_TRUE(std::string_view(moved.current).starts_with("⌃+⌥+")) << moved.current;
    EXPECT_EQ(moved.current.substr(moved.current.size() - 1), moved.older.substr(moved.older.size() - 1));
    EXPECT_EQ(Config::defaults().*moved.field, moved.current);
  }
}

}  // namespace
}  // namespace tvl_models
