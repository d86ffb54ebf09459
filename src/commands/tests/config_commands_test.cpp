// The settings commands as the front end calls them: through the
// dispatcher, on a real database in a temporary folder, with a recording
// stand-in for the parts of the application they tell about a change and
// services that note which saves they follow.

#include "tavrel_lib/commands/config_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/settings_services.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using tvl_models::Config;

// Records every request in order as one line; answers as configured.
class RecordingEffects final : public SettingsEffects, public HotkeyPorts, public ExpansionPorts, public LoginItem {
 public:
  std::vector<std::string> calls;
  std::optional<HotkeyFailure> hotkey_failure;
  std::optional<HotkeyFailure> voice_failure;
  std::optional<std::string> tray_failure;
  std::optional<bool> login_item_on = false;  // none: the question fails
  std::optional<std::string> login_item_failure;
  bool trusted = true;
  bool listener_running = false;
  std::optional<LastExpanded> last;

  std::expected<void, HotkeyFailure> register_hotkey(HotkeySlot slot, std::string_view text) override {
    calls.push_back("hotkey " + std::string(hotkey_slot_name(slot)) + " " + std::string(text));
    if (hotkey_failure) return std::unexpected(*hotkey_failure);
    return {};
  }
  std::expected<void, HotkeyFailure> register_voice_ai_hotkey(std::string_view text, bool on) override {
    calls.push_back("voice hotkey " + std::string(text) + (on ? " on" : " off"));
    if (voice_failure) return std::unexpected(*voice_failure);
    return {};
  }
  std::map<HotkeySlot, std::string> failed_slots;
  std::optional<std::string> last_hotkey_failure(HotkeySlot slot) override {
    const auto it = failed_slots.find(slot);
    if (it == failed_slots.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> refresh_tray_menu() override {
    calls.push_back("tray");
    if (tray_failure) return std::unexpected(*tray_failure);
    return {};
  }
  void set_inline_search_enabled(bool on) override { calls.push_back(on ? "inline on" : "inline off"); }
  void set_inline_search_prefix(std::string_view p) override { calls.push_back("inline prefix " + std::string(p)); }
  void set_inline_search_position(std::string_view p) override {
    calls.push_back("inline position " + std::string(p));
  }
  void set_inline_search_caret_bounds(double w, double h) override {
    calls.push_back("inline caret " + json(w).dump() + " " + json(h).dump());
  }
  void set_suggestions_enabled(bool on) override { calls.push_back(on ? "suggestions on" : "suggestions off"); }
  void clear_pending_suggestions() override { calls.push_back("suggestions cleared"); }
  void apply_search_window_width(double w) override { calls.push_back("search width " + json(w).dump()); }
  bool accessibility_trusted() override { return trusted; }
  bool keyboard_listener_running() override { return listener_running; }
  void start_keyboard_listener() override {
    calls.push_back("keyboard start");
    listener_running = true;
  }
  std::optional<LastExpanded> last_expanded() override { return last; }
  std::expected<bool, std::string> login_item_enabled() override {
    if (!login_item_on) return std::unexpected(std::string("no session bus"));
    return *login_item_on;
  }
  std::expected<void, std::string> set_login_item(bool on) override {
    calls.push_back(on ? "login item on" : "login item off");
    if (login_item_failure) return std::unexpected(*login_item_failure);
    login_item_on = on;
    return {};
  }
  LoginItem& login_item() override { return *this; }
};

// A service that, when a save changes a field it owns, notes what it would
// do in the same journal as the effects; fails its reload where told.
class FollowingService final : public service::Service {
 public:
  using Owns = std::function<bool(const std::optional<Config>&, const Config&)>;
  using Note = std::function<std::string(const Config&)>;
  FollowingService(std::string name, Owns owns, Note note, std::vector<std::string>& journal)
      : name_(std::move(name)), owns_(std::move(owns)), note_(std::move(note)), journal_(journal) {}

  std::string_view name() const override { return name_; }
  std::expected<void, std::string> start(const service::Context&) override { return {}; }
  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    if (!owns_(before, after)) return {};
    journal_.push_back(note_(after));
    if (reload_error) return std::unexpected(*reload_error);
    return {};
  }
  void stop() override {}

  std::optional<std::string> reload_error;

 private:
  const std::string name_;
  const Owns owns_;
  const Note note_;
  std::vector<std::string>& journal_;
};

class ConfigCommandsTest : public testing::Test {
 protected:
  ConfigCommandsTest() : app_(shell::make_headless_backend(), tvl_runtime::global()), dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    flushed_ = db_->on_flush([this] { ++flushes_; });
    tavrel_lib::service::manage_store(app_, db_);
    voice_ = std::make_shared<FollowingService>(
        "voice",
        [](const std::optional<Config>& b, const Config& a) {
          return service::changed(b, a, &Config::voice_input_enabled, &Config::voice_hotkey);
        },
        [](const Config&) { return std::string("voice sync"); }, effects_->calls);
    local_api_ = std::make_shared<FollowingService>(
        "local-api",
        [](const std::optional<Config>& b, const Config& a) {
          return service::changed(b, a, &Config::local_api_enabled, &Config::local_api_port);
        },
        [](const Config& c) { return "local api " + std::to_string(c.local_api_port); }, effects_->calls);
    services_->add(make_login_item_service(effects_));
    services_->add(voice_);
    services_->add(make_hotkey_service(effects_));
    services_->add(make_expansion_service(effects_));
    services_->add(local_api_);
    services_->start({app_, db_});
    bind_config_commands(dispatcher_, effects_, services_);
    for (const char* event : {"config:changed", "capture-config:changed", "suggested-snippets:cleared",
                              "setup:ready", "setup:need_permission"}) {
      app_.listen(event, [this](const shell::Event& e) { events_.push_back(e.name + " " + e.payload); });
    }
    // The first read creates the record; tests count from here.
    (void)db_->get_config().value();
    flushes() = 0;
  }

  // Every durable write of the database flushes; counting flushes tells
  // whether a command wrote at all.
  std::atomic<int>& flushes() { return flushes_; }

  CommandResult call(const std::string& command, const json& payload = json::object()) {
    return dispatcher_.invoke_and_wait({.command = command, .payload = payload.dump(), .window = "main",
                                        .webviews = {"main"}});
  }
  Config stored() { return db_->get_config().value(); }
  void change(const std::function<void(Config&)>& fn) {
    ASSERT_TRUE(db_->update_config(fn).has_value());
    flushes() = 0;
  }
  // A stored record that no longer reads.
  void break_stored_record() {
    ASSERT_TRUE(db_->put("config_id_shared", "{\"name\":").has_value());
    ASSERT_TRUE(db_->flush().has_value());
    flushes() = 0;
  }
  void forget() {
    effects_->calls.clear();
    events_.clear();
    flushes() = 0;
  }
  static std::string changed(const std::string& scope, const std::string& key) {
    return R"(config:changed {"scope":")" + scope + R"(","keys":[")" + key + R"("]})";
  }

  tvl_testing::TempDir dir_;
  shell::App app_;
  Dispatcher dispatcher_;
  std::shared_ptr<tvl_db::Database> db_;
  std::atomic<int> flushes_{0};
  tvl_db::Subscription flushed_;
  std::shared_ptr<RecordingEffects> effects_ = std::make_shared<RecordingEffects>();
  std::shared_ptr<service::Services> services_ = std::make_shared<service::Services>();
  std::shared_ptr<FollowingService> voice_;
  std::shared_ptr<FollowingService> local_api_;
  std::vector<std::string> events_;
};

using Calls = std::vector<std::string>;

TEST_F(ConfigCommandsTest, EverySettingsCommandIsBound) {
  const auto unbound = dispatcher_.unbound();
  for (const char* name :
       {"get_config", "set_config", "set_theme", "set_language", "set_minimize", "set_autostart",
        "set_custom_css", "set_primary_color", "set_gitlab_url", "set_github_api_base", "set_github_token",
        "set_gitee_token", "set_enable_sound", "set_analytics_enabled", "set_trigger_match_type",
        "set_keep_trigger_key", "set_enable_shortcut", "set_enable_need_trigger_key", "retry_keyboard_init",
        "prefers_rounded_capture_effect_defaults", "get_capture_config", "get_last_expanded",
        "set_adaptive_case", "set_word_boundary", "set_tabstop_jump_enabled", "set_fillin_stay_open_on_blur",
        "set_daily_goal", "set_fillin_window_position", "set_gitlab_token", "set_trigger_keys",
        "set_inline_search_position", "set_inline_search_prefix", "set_inline_search_caret_bounds",
        "set_search_pinned_keys", "set_search_welcome_text", "set_capture_config", "set_toggle_search_hotkey",
        "set_create_from_clipboard_hotkey", "set_create_snippet_hotkey", "set_reexpand_last_hotkey",
        "set_capture_hotkey", "set_stop_gif_recording_hotkey", "set_tray_gif_hotkey",
        "set_tray_fullscreen_hotkey", "set_toggle_main_window_hotkey", "set_toggle_app_hotkey",
        "set_toggle_clipboard_hotkey", "set_edit_last_expanded_hotkey", "set_tray_window_hotkey",
        "set_tray_scroll_hotkey", "set_tray_delayed_screenshot_hotkey", "set_search_window_default_width",
        "set_search_plugin_default_height", "set_enable_suggested_snippets", "set_enable_inline_search",
        "set_auto_sync", "set_auto_sync_second", "set_tabstop_jump_keys", "set_startup_config",
        "set_account_type", "set_webdav_config", "get_paste_keys"}) {
    EXPECT_EQ(std::count(unbound.begin(), unbound.end(), std::string_view(name)), 0) << name;
  }
}

// What the settings page offers for an application it adds: the key it
// pastes with now, the stored choice first; one stored through the whole
// record, as the page stores it, answers at once.
TEST_F(ConfigCommandsTest, PasteKeysAnswerTheChoiceElseTheKeyOfTheApplicationsKind) {
  const json apps = {"gedit", "xterm", "Gnome-terminal", "URxvt"};
  EXPECT_EQ(json::parse(call("get_paste_keys", {{"apps", apps}}).value()),
            json({"ctrlV", "shiftInsert", "ctrlShiftV", "shiftInsert"}));
  json record = json::parse(call("get_config").value());
  record["pasteKeys"] = {{{"app", "XTerm"}, {"pasteWith", "typeKeys"}}, {{"app", "gedit"}, {"pasteWith", "ctrlShiftV"}}};
  ASSERT_TRUE(call("set_config", {{"config", record}}).has_value());
  EXPECT_EQ(json::parse(call("get_paste_keys", {{"apps", apps}}).value()),
            json({"ctrlShiftV", "typeKeys", "ctrlShiftV", "shiftInsert"}));
  EXPECT_EQ(call("get_paste_keys", {{"apps", "xterm"}}).error(),
            "invalid args `apps` for command `get_paste_keys`: invalid type: string \"xterm\", expected a sequence");
}

TEST_F(ConfigCommandsTest, GetConfigAnswersTheStoredRecord) {
  change([](Config& c) { c.theme = "dark"; });
  EXPECT_EQ(call("get_config").value(), tvl_models::json::write_text(stored()));
  EXPECT_EQ(json::parse(call("get_config").value())["theme"], "dark");
}

// Single settings: each changes its own key and leaves every other key of
// the record as it was, with no event and no further effect.
TEST_F(ConfigCommandsTest, SingleSettingsStoreTheirRuleAndKeepTheRest) {
  const struct {
    std::string command;
    json payload;
    std::function<void(Config&)> expect;
  } cases[] = {
      {"set_minimize", {{"minimize", true}}, [](Config& c) { c.minimize = true; }},
      {"set_enable_sound", {{"enable", true}}, [](Config& c) { c.enable_sound = true; }},
      {"set_analytics_enabled", {{"enabled", false}}, [](Config& c) { c.analytics_enabled = false; }},
      {"set_daily_goal", {{"goal", 0}}, [](Config& c) { c.daily_goal = 0; }},
      {"set_daily_goal", {{"goal", 4294967295u}}, [](Config& c) { c.daily_goal = 4294967295u; }},
      {"set_keep_trigger_key", {{"enable", true}}, [](Config& c) { c.keep_trigger_key = true; }},
      {"set_trigger_match_type", {{"matchType", "Left?"}}, [](Config& c) { c.trigger_match_type = "Left?"; }},
      {"set_adaptive_case", {{"enable", false}}, [](Config& c) { c.adaptive_case = false; }},
      {"set_word_boundary", {{"enable", false}}, [](Config& c) { c.word_boundary = false; }},
      {"set_tabstop_jump_enabled", {{"enabled", false}}, [](Config& c) { c.tabstop_jump_enabled = false; }},
      {"set_tabstop_jump_keys", {{"keys", {"b", "a", "a"}}},
       [](Config& c) { c.tabstop_jump_keys = {"b", "a", "a"}; }},
      {"set_fillin_window_position", {{"position", " Anywhere "}},
       [](Config& c) { c.fillin_window_position = " Anywhere "; }},
      {"set_fillin_stay_open_on_blur", {{"enable", false}}, [](Config& c) { c.fillin_stay_open_on_blur = false; }},
      {"set_auto_sync", {{"autoSync", false}}, [](Config& c) { c.auto_sync = false; }},
      {"set_auto_sync_second", {{"seconds", -5}}, [](Config& c) { c.auto_sync_second = -5; }},
      {"set_github_token", {{"token", ""}}, [](Config& c) { c.github_token = ""; }},
      {"set_gitee_token", {{"token", " g t "}}, [](Config& c) { c.gitee_token = " g t "; }},
      {"set_gitlab_token", {{"token", " tok "}}, [](Config& c) { c.gitlab_token = " tok "; }},
      {"set_gitlab_token", {{"token", " \t\u00a0"}}, [](Config& c) { c.gitlab_token.reset(); }},
      {"set_gitlab_url", {{"url", "  https://git.example/ \n"}},
       [](Config& c) { c.gitlab_url = "https://git.example/"; }},
      {"set_gitlab_url", {{"url", "\u3000 "}}, [](Config& c) { c.gitlab_url.reset(); }},
      {"set_github_api_base", {{"base", " https://api.example "}},
       [](Config& c) { c.github_api_base = "https://api.example"; }},
      {"set_github_api_base", {{"base", ""}}, [](Config& c) { c.github_api_base.reset(); }},
      {"set_startup_config", {{"config", json::object()}}, [](Config& c) { c.startup_config = {}; }},
      {"set_startup_config", {{"config", {{"enableStats", false}, {"other", 1}}}},
       [](Config& c) {
         c.startup_config = {};
         c.startup_config.enable_stats = false;
       }},
      {"set_startup_config", {{"config", {false, true, true, true, true}}},
       [](Config& c) {
         c.startup_config = {};
         c.startup_config.preheat_capture_window = false;
       }},
  };
  change([](Config& c) {
    c.gitlab_token = "old";
    c.gitlab_url = "old";
    c.github_api_base = "old";
    c.startup_config.enable_clipboard_index = false;
  });
  for (const auto& c : cases) {
    forget();
    const Config before = stored();
    Config expected = before;
    c.expect(expected);
    EXPECT_EQ(call(c.command, c.payload).value(), "null") << c.command << " " << c.payload;
    EXPECT_EQ(stored(), expected) << c.command << " " << c.payload;
    // A value the record holds already is not written again.
    EXPECT_EQ(flushes(), expected == before ? 0 : 1) << c.command << " " << c.payload;
    EXPECT_EQ(effects_->calls, Calls{}) << c.command;
    EXPECT_EQ(events_, Calls{}) << c.command;
  }
}

// Text expansion is switched here as the tray and its hot key switch it:
// announced to every view, once, and not at all when nothing changed.
TEST_F(ConfigCommandsTest, TheExpansionSwitchIsAnnouncedLikeTheTraysAndHotKeys) {
  change([](Config& c) { c.enable_shortcut = true; });
  forget();
  EXPECT_EQ(call("set_enable_shortcut", {{"enable", false}}).value(), "null");
  EXPECT_FALSE(stored().enable_shortcut);
  EXPECT_EQ(events_, Calls{"config:changed {\"scope\":\"general\",\"keys\":[\"enableShortcut\"]}"});
  forget();
  EXPECT_EQ(call("set_enable_shortcut", {{"enable", false}}).value(), "null");
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(events_, Calls{});
}

TEST_F(ConfigCommandsTest, WrongArgumentsAreRefusedBeforeAnythingIsWritten) {
  const struct {
    std::string command;
    json payload;
    std::string text;
  } cases[] = {
      {"set_daily_goal", {{"goal", 20.5}},
       "invalid args `goal` for command `set_daily_goal`: invalid type: floating point `20.5`, expected u32"},
      {"set_daily_goal", {{"goal", "20"}},
       "invalid args `goal` for command `set_daily_goal`: invalid type: string \"20\", expected u32"},
      {"set_daily_goal", {{"goal", 4294967296}},
       "invalid args `goal` for command `set_daily_goal`: invalid value: integer `4294967296`, expected u32"},
      {"set_auto_sync_second", {{"seconds", 1.5}},
       "invalid args `seconds` for command `set_auto_sync_second`: invalid type: floating point `1.5`, expected i32"},
      {"set_github_token", {{"token", nullptr}},
       "invalid args `token` for command `set_github_token`: invalid type: null, expected a string"},
      {"set_minimize", {{"minimize", "true"}},
       "invalid args `minimize` for command `set_minimize`: invalid type: string \"true\", expected a boolean"},
      {"set_inline_search_caret_bounds", {{"maxWidth", 1}},
       "invalid args `maxHeight` for command `set_inline_search_caret_bounds`: command "
       "set_inline_search_caret_bounds missing required key maxHeight"},
      {"set_webdav_config", {{"url", "u"}, {"username", 1}},
       "invalid args `username` for command `set_webdav_config`: invalid type: integer `1`, expected a string"},
  };
  const Config before = stored();
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.payload).error(), c.text);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(flushes(), 0);
}

TEST_F(ConfigCommandsTest, PrimaryColorIsCheckedNormalisedAndAnnounced) {
  const struct {
    std::string input;
    std::expected<std::optional<std::string>, std::string> outcome;
  } cases[] = {
      {" #AbC\t", std::optional<std::string>("#abc")},
      {"#ABCDEF", std::optional<std::string>("#abcdef")},
      {"", std::optional<std::string>()},
      {" \n ", std::optional<std::string>()},
      {"abcdef", std::unexpected("Primary color must be a hex value starting with #")},
      {"#12345", std::unexpected("Primary color must be #RGB or #RRGGBB")},
      {"#1234", std::unexpected("Primary color must be #RGB or #RRGGBB")},
      {"#12345G", std::unexpected("Primary color must contain only hexadecimal digits")},
      {"#12 345", std::unexpected("Primary color must contain only hexadecimal digits")},
      // Too long is checked first, also without the "#".
      {"#0123456789abcdef", std::unexpected("Primary color value is too long")},
      {"abcdefghijklmnopq", std::unexpected("Primary color value is too long")},
  };
  for (const auto& c : cases) {
    change([](Config& config) { config.primary_color = "#000"; });
    forget();
    const auto answer = call("set_primary_color", {{"color", c.input}});
    if (c.outcome) {
      EXPECT_EQ(answer.value(), "null") << c.input;
      EXPECT_EQ(stored().primary_color, *c.outcome) << c.input;
      EXPECT_EQ(events_, Calls{changed("theme", "primaryColor")}) << c.input;
    } else {
      EXPECT_EQ(answer.error(), c.outcome.error()) << c.input;
      EXPECT_EQ(stored().primary_color, "#000") << c.input;
      EXPECT_EQ(flushes(), 0) << c.input;
      EXPECT_EQ(events_, Calls{}) << c.input;
    }
  }
}

TEST_F(ConfigCommandsTest, CustomCssIsKeptAsTypedOrClearedWhenBlank) {
  EXPECT_EQ(call("set_custom_css", {{"css", " body { color: red } "}}).value(), "null");
  EXPECT_EQ(stored().custom_css, " body { color: red } ");
  EXPECT_EQ(call("set_custom_css", {{"css", "\t \r\n "}}).value(), "null");
  EXPECT_EQ(stored().custom_css, std::nullopt);
  EXPECT_EQ(events_, (Calls{changed("theme", "customCss"), changed("theme", "customCss")}));
}

TEST_F(ConfigCommandsTest, LanguageRebuildsTheTrayAndAnswersItsFailure) {
  EXPECT_EQ(call("set_language", {{"language", "ja"}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{"tray"});
  effects_->tray_failure = "tray gone";
  EXPECT_EQ(call("set_language", {{"language", "ko"}}).error(), "tray gone");
  EXPECT_EQ(stored().language, "ko");
}

TEST_F(ConfigCommandsTest, SearchWindowSizesAreHeldWithinTheirRange) {
  const struct {
    std::string command;
    double given;
    double kept;
  } cases[] = {
      {"set_search_window_default_width", 100, 560},  {"set_search_window_default_width", 5000, 1200},
      {"set_search_window_default_width", 800, 800},  {"set_search_window_default_width", 560.5, 560.5},
      {"set_search_plugin_default_height", 0, 240},   {"set_search_plugin_default_height", 2000, 900},
      {"set_search_plugin_default_height", -1, 240},  {"set_search_plugin_default_height", 333.25, 333.25},
  };
  for (const auto& c : cases) {
    forget();
    const bool width = c.command == "set_search_window_default_width";
    EXPECT_EQ(call(c.command, {{width ? "width" : "height", c.given}}).value(), "null");
    const Config config = stored();
    EXPECT_EQ(width ? config.search_window_default_width : config.search_plugin_default_height, c.kept);
    // Only the width resizes an open window, with the value stored.
    EXPECT_EQ(effects_->calls, width ? Calls{"search width " + json(c.kept).dump()} : Calls{});
    EXPECT_EQ(events_, Calls{changed("searchWindow", width ? "searchWindowDefaultWidth"
                                                            : "searchPluginDefaultHeight")});
  }
}

TEST_F(ConfigCommandsTest, PinnedListOf200IsStoredAnd201IsRefusedUnwritten) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("snippet_id_" + std::to_string(i));
  keys[7] = keys[8];  // duplicates stay
  EXPECT_EQ(call("set_search_pinned_keys", {{"keys", keys}}).value(), "null");
  EXPECT_EQ(stored().search_pinned_keys, keys);
  EXPECT_EQ(events_, Calls{changed("searchWindow", "searchPinnedKeys")});

  forget();
  keys.push_back("one too many");
  EXPECT_EQ(call("set_search_pinned_keys", {{"keys", keys}}).error(), "Pinned list exceeds maximum 200 items");
  EXPECT_EQ(stored().search_pinned_keys.size(), 200u);
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(events_, Calls{});
}

TEST_F(ConfigCommandsTest, WelcomeTextIsTrimmedAndCutToTwoHundredCharacters) {
  std::string euros;
  for (int i = 0; i < 150; ++i) euros += "\u20ac";  // 450 bytes
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\u00e9";
  std::string first_accents;
  for (int i = 0; i < 200; ++i) first_accents += "\u00e9";
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {"  word \t", "word"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {euros, euros},
      {" " + accents + " ", first_accents},
      {"\u3000\u2003 \n", ""},
  };
  for (const auto& c : cases) {
    forget();
    EXPECT_EQ(call("set_search_welcome_text", {{"text", c.given}}).value(), "null");
    EXPECT_EQ(stored().search_welcome_text, c.kept);
    EXPECT_EQ(events_, Calls{changed("searchWindow", "searchWelcomeText")});
  }
}

// The listener is told the value as stored, once it is stored.
TEST_F(ConfigCommandsTest, InlineSearchSettingsReachTheListenerAsStored) {
  const struct {
    std::string command;
    json payload;
    Calls told;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"set_inline_search_position", {{"position", "mouse"}}, {"inline position mouse"},
       [](const Config& c) { EXPECT_EQ(c.inline_search_position, "mouse"); }},
      {"set_inline_search_position", {{"position", "Mouse"}}, {"inline position caret"},
       [](const Config& c) { EXPECT_EQ(c.inline_search_position, "caret"); }},
      {"set_inline_search_prefix", {{"prefix", ""}}, {"inline prefix "},
       [](const Config& c) { EXPECT_EQ(c.inline_search_prefix, ""); }},
      {"set_inline_search_prefix", {{"prefix", ";;"}}, {"inline prefix ;;"},
       [](const Config& c) { EXPECT_EQ(c.inline_search_prefix, ";;"); }},
      {"set_enable_inline_search", {{"enable", true}}, {"inline on"},
       [](const Config& c) { EXPECT_TRUE(c.enable_inline_search); }},
      {"set_enable_inline_search", {{"enable", false}}, {"inline off"},
       [](const Config& c) { EXPECT_FALSE(c.enable_inline_search); }},
      {"set_inline_search_caret_bounds", {{"maxWidth", 25000}, {"maxHeight", 300.5}}, {"inline caret 10000.0 300.5"},
       [](const Config& c) {
         EXPECT_EQ(c.inline_search_caret_max_width, 10000);
         EXPECT_EQ(c.inline_search_caret_max_height, 300.5);
       }},
      {"set_inline_search_caret_bounds", {{"maxWidth", 0}, {"maxHeight", -5}}, {"inline caret 1200.0 400.0"},
       [](const Config& c) {
         EXPECT_EQ(c.inline_search_caret_max_width, 1200);
         EXPECT_EQ(c.inline_search_caret_max_height, 400);
       }},
      {"set_inline_search_caret_bounds", {{"maxWidth", 0.5}, {"maxHeight", 10000}}, {"inline caret 0.5 10000.0"},
       [](const Config& c) {
         EXPECT_EQ(c.inline_search_caret_max_width, 0.5);
         EXPECT_EQ(c.inline_search_caret_max_height, 10000);
       }},
      // The listener already holds what is stored: nothing to tell.
      {"set_inline_search_caret_bounds", {{"maxWidth", 0.5}, {"maxHeight", 10000}}, {},
       [](const Config& c) { EXPECT_EQ(c.inline_search_caret_max_width, 0.5); }},
  };
  for (const auto& c : cases) {
    forget();
    EXPECT_EQ(call(c.command, c.payload).value(), "null") << c.payload;
    EXPECT_EQ(effects_->calls, c.told) << c.payload;
    c.check(stored());
  }
}

TEST_F(ConfigCommandsTest, SwitchingSuggestionsOffClearsThemAndTellsThePages) {
  EXPECT_EQ(call("set_enable_suggested_snippets", {{"enable", false}}).value(), "null");
  EXPECT_FALSE(stored().enable_suggested_snippets);
  EXPECT_EQ(effects_->calls, (Calls{"suggestions off", "suggestions cleared"}));
  EXPECT_EQ(events_, Calls{"suggested-snippets:cleared null"});

  forget();
  EXPECT_EQ(call("set_enable_suggested_snippets", {{"enable", true}}).value(), "null");
  EXPECT_TRUE(stored().enable_suggested_snippets);
  EXPECT_EQ(effects_->calls, Calls{"suggestions on"});
  EXPECT_EQ(events_, Calls{});
}

TEST_F(ConfigCommandsTest, OnlyTriggerSettingsRebuildTheTriggerList) {
  const struct {
    std::string command;
    json payload;
    bool rebuilds;
  } cases[] = {
      {"set_trigger_keys", {{"keys", {"Tab", "Space"}}}, true},
      {"set_enable_need_trigger_key", {{"enable", true}}, true},
      {"set_keep_trigger_key", {{"enable", true}}, false},
      {"set_trigger_match_type", {{"matchType", "left"}}, false},
  };
  for (const auto& c : cases) {
    const auto before = db_->get_triggers();
    EXPECT_EQ(call(c.command, c.payload).value(), "null");
    EXPECT_EQ(db_->get_triggers() != before, c.rebuilds) << c.command;
  }
  EXPECT_EQ(stored().trigger_keys, (std::vector<std::string>{"Tab", "Space"}));
}

TEST_F(ConfigCommandsTest, HotkeysAreStoredThenRegisteredAndTrayKeysRebuildTheTray) {
  const struct {
    std::string command;
    std::string Config::*field;
    std::string slot;
    bool named;
    bool tray;
  } cases[] = {
      {"set_toggle_main_window_hotkey", &Config::toggle_main_window_hotkey, "main", false, false},
      {"set_toggle_app_hotkey", &Config::toggle_app_hotkey, "app", false, false},
      {"set_toggle_search_hotkey", &Config::toggle_search_hotkey, "search", false, false},
      {"set_create_from_clipboard_hotkey", &Config::create_from_clipboard_hotkey, "create_from_clipboard", false,
       false},
      {"set_create_snippet_hotkey", &Config::create_snippet_hotkey, "create_snippet", false, false},
      {"set_edit_last_expanded_hotkey", &Config::edit_last_expanded_hotkey, "edit_last_expanded", false, false},
      {"set_reexpand_last_hotkey", &Config::reexpand_last_hotkey, "reexpand_last", false, false},
      {"set_toggle_clipboard_hotkey", &Config::toggle_clipboard_hotkey, "clipboard", false, false},
      {"set_capture_hotkey", &Config::capture_hotkey, "capture", false, false},
      {"set_stop_gif_recording_hotkey", &Config::stop_gif_recording_hotkey, "stop_gif_recording", true, false},
      {"set_tray_fullscreen_hotkey", &Config::tray_fullscreen_hotkey, "tray_fullscreen", true, true},
      {"set_tray_delayed_screenshot_hotkey", &Config::tray_delayed_screenshot_hotkey, "tray_delayed_screenshot",
       true, true},
      {"set_tray_window_hotkey", &Config::tray_window_hotkey, "tray_window", true, true},
      {"set_tray_scroll_hotkey", &Config::tray_scroll_hotkey, "tray_scroll", true, true},
      {"set_tray_gif_hotkey", &Config::tray_gif_hotkey, "tray_gif", true, true},
  };
  for (const auto& c : cases) {
    // Registered: stored as typed, then the tray for its own keys.
    forget();
    effects_->hotkey_failure.reset();
    effects_->tray_failure.reset();
    EXPECT_EQ(call(c.command, {{"hotkey", " ⌘+⇧+K"}}).value(), "null") << c.command;
    EXPECT_EQ(stored().*c.field, " ⌘+⇧+K");
    Calls expected{"hotkey " + c.slot + "  ⌘+⇧+K"};
    if (c.tray) expected.push_back("tray");
    EXPECT_EQ(effects_->calls, expected) << c.command;

    // The empty text only removes the shortcut.
    forget();
    EXPECT_EQ(call(c.command, {{"hotkey", ""}}).value(), "null");
    EXPECT_EQ(stored().*c.field, "");
    EXPECT_EQ(effects_->calls.front(), "hotkey " + c.slot + " ");

    // Not a shortcut: stored anyway, the tray is left alone.
    forget();
    effects_->hotkey_failure = HotkeyFailure{HotkeyFailure::Kind::InvalidFormat, "unknown key `Q?`"};
    EXPECT_EQ(call(c.command, {{"hotkey", "Q?"}}).error(),
              (c.named ? "Invalid " + c.slot + " hotkey: " : std::string("Invalid hotkey format: ")) +
                  "unknown key `Q?`")
        << c.command;
    EXPECT_EQ(stored().*c.field, "Q?");
    EXPECT_EQ(effects_->calls, Calls{"hotkey " + c.slot + " Q?"});

    // Held by another program.
    effects_->hotkey_failure = HotkeyFailure{HotkeyFailure::Kind::Refused, "grabbed"};
    EXPECT_EQ(call(c.command, {{"hotkey", "⌃+G"}}).error(),
              (c.named ? "Failed to register " + c.slot + " hotkey: " : std::string("Failed to register hotkey: ")) +
                  "grabbed");

    // A tray that cannot be rebuilt is answered; the key is registered.
    if (c.tray) {
      effects_->hotkey_failure.reset();
      effects_->tray_failure = "no tray";
      EXPECT_EQ(call(c.command, {{"hotkey", "⌃+H"}}).error(), "no tray");
      EXPECT_EQ(stored().*c.field, "⌃+H");
    }
  }
}

// A shortcut that did not take (at start-up, or held by another program)
// is tried again when typed again as stored, and by a later save of the
// page's record; still refused, its command answers why and the save only
// logs it. Once it took, nothing more is tried.
TEST_F(ConfigCommandsTest, AHotKeyThatDidNotTakeIsTriedAgain) {
  change([](Config& c) { c.toggle_clipboard_hotkey = "⌃+⇧+V"; });
  effects_->failed_slots[HotkeySlot::Clipboard] = "Failed to register hotkey: grabbed";
  effects_->hotkey_failure = HotkeyFailure{HotkeyFailure::Kind::Refused, "grabbed"};
  EXPECT_EQ(call("set_toggle_clipboard_hotkey", {{"hotkey", "⌃+⇧+V"}}).error(), "Failed to register hotkey: grabbed");
  EXPECT_EQ(effects_->calls, Calls{"hotkey clipboard ⌃+⇧+V"});

  forget();
  json page = json::parse(call("get_config").value());
  page["theme"] = "dark";
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{"hotkey clipboard ⌃+⇧+V"});

  forget();
  effects_->hotkey_failure.reset();
  effects_->failed_slots.clear();
  page["theme"] = "light";
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_EQ(call("set_toggle_clipboard_hotkey", {{"hotkey", "⌃+⇧+V"}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{});
}

// A hot key that did not take at start-up (or since) is named under its
// record key with the text its command answers, for the page to show it
// beside the field.
TEST_F(ConfigCommandsTest, FailedHotKeysAreAnsweredUnderTheirRecordKeys) {
  EXPECT_EQ(json::parse(call("get_hotkey_failures").value()), json::object());
  effects_->failed_slots[HotkeySlot::Clipboard] = "Failed to register hotkey: another program holds these keys";
  effects_->failed_slots[HotkeySlot::TrayGif] = "Invalid tray_gif hotkey: unknown key";
  effects_->failed_slots[HotkeySlot::VoiceAi] = "Failed to register hotkey: grabbed";
  EXPECT_EQ(json::parse(call("get_hotkey_failures").value()),
            (json{{"toggleClipboardHotkey", "Failed to register hotkey: another program holds these keys"},
                  {"trayGifHotkey", "Invalid tray_gif hotkey: unknown key"},
                  {"voiceAiHotkey", "Failed to register hotkey: grabbed"}}));
}

// The record from the settings page replaces the stored one, except what
// the sync engines own; each service follows only a save that changes a
// field it owns, right after the write, and a save that changes nothing of
// theirs reloads none of them.
TEST_F(ConfigCommandsTest, SetConfigKeepsSyncStateAndReloadsOnlyWhatChanged) {
  change([](Config& c) {
    c.webdav_last_sync_checksum = "sum-1";
    c.webdav_last_sync_timestamp = 1700000000;
    c.cloud_personal_gist_cursor = "cursor-1";
    c.cloud_last_sync_at = 42;
    c.cloud_personal_sync_confirmed = true;
  });
  const Config before = stored();

  json page = json::parse(tvl_models::json::write_text(before));
  page["theme"] = "dark";
  page["webdavLastSyncChecksum"] = "stale";
  page["webdavLastSyncTimestamp"] = nullptr;
  page["cloudPersonalGistCursor"] = "cursor-0";
  page["cloudLastSyncAt"] = 1;
  page["cloudPersonalSyncConfirmed"] = false;
  page["voiceLocalAsrKeepAliveSecs"] = 99999;
  const auto triggers = db_->get_triggers();
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");

  Config expected = before;
  expected.theme = "dark";
  expected.voice_local_asr_keep_alive_secs = 3600;  // normalised
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(effects_->calls, Calls{});
  EXPECT_EQ(db_->get_triggers(), triggers);
  EXPECT_EQ(events_, Calls{});

  // The services' table: each save changes the page's record further, and
  // each change reaches the service that owns the field, in the list's
  // order, and no other.
  const bool voice_on = !before.voice_input_enabled;
  const std::string voice = voice_on ? " on" : " off";
  effects_->login_item_on = before.autostart;
  const struct {
    std::vector<std::pair<std::string, json>> fields;
    Calls reloads;
    bool rebuilds = false;
    Calls events = {};
  } cases[] = {
      {{{"theme", "dark"}}, {}},  // as stored: nothing changes
      {{{"mcpServerPort", 7777}}, {}},
      {{{"keepTriggerKey", !before.keep_trigger_key}, {"searchWelcomeText", "hi"}}, {}},
      {{{"localApiPort", 5555}}, {"local api 5555"}},
      {{{"localApiEnabled", true}}, {"local api 5555"}},
      {{{"voiceHotkey", "f5"}}, {"voice sync"}},
      {{{"voiceInputEnabled", voice_on}, {"localApiPort", 5556}},
       {"voice sync", "voice hotkey " + voice, "local api 5556"}},
      {{{"voiceAiHotkey", "f6"}}, {"voice hotkey f6" + voice}},
      {{{"triggerKeys", {"Enter"}}}, {}, true},
      {{{"enableNeedTriggerKey", !before.enable_need_trigger_key}}, {}, true},
      {{{"toggleSearchHotkey", "⌃+K"}}, {"hotkey search ⌃+K"}},
      {{{"trayGifHotkey", "⌃+J"}, {"captureHotkey", "⌃+L"}},
       {"hotkey capture ⌃+L", "hotkey tray_gif ⌃+J", "tray"}},
      {{{"enableInlineSearch", !before.enable_inline_search}},
       {before.enable_inline_search ? "inline off" : "inline on"}},
      {{{"inlineSearchPrefix", ";;"}, {"inlineSearchPosition", "mouse"}},
       {"inline prefix ;;", "inline position mouse"}},
      {{{"inlineSearchCaretMaxWidth", 900}}, {"inline caret 900.0 400.0"}},
      {{{"inlineSearchCaretMaxHeight", 300}}, {"inline caret 900.0 300.0"}},
      {{{"enableSuggestedSnippets", false}},
       {"suggestions off", "suggestions cleared"},
       false,
       {"suggested-snippets:cleared null"}},
      {{{"enableSuggestedSnippets", true}}, {"suggestions on"}},
      {{{"autostart", !before.autostart}}, {before.autostart ? "login item off" : "login item on"}},
      {{{"theme", "light"}}, {}},
  };
  for (const auto& c : cases) {
    const std::string what = c.fields.front().first;
    forget();
    for (const auto& [key, value] : c.fields) page[key] = value;
    const auto list = db_->get_triggers();
    EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null") << what;
    EXPECT_EQ(effects_->calls, c.reloads) << what;
    EXPECT_EQ(db_->get_triggers() != list, c.rebuilds) << what;
    EXPECT_EQ(events_, c.events) << what;
  }
}

// A service that cannot follow (a local API that cannot listen) is the
// page's answer, after the record is stored and the rest of the save has
// run.
TEST_F(ConfigCommandsTest, SetConfigAnswersAReloadFailureAfterStoring) {
  json page = json::parse(tvl_models::json::write_text(stored()));
  page["localApiEnabled"] = true;
  page["localApiPort"] = 5555;
  page["voiceHotkey"] = "f5";
  page["triggerKeys"] = {"Tab"};
  local_api_->reload_error = "Local API could not listen on 127.0.0.1:5555: Address already in use";
  const auto triggers = db_->get_triggers();
  forget();
  EXPECT_EQ(call("set_config", {{"config", page}}).error(), *local_api_->reload_error);
  EXPECT_TRUE(stored().local_api_enabled);
  EXPECT_EQ(stored().local_api_port, 5555);
  EXPECT_EQ(effects_->calls, (Calls{"voice sync", "local api 5555"}));
  EXPECT_NE(db_->get_triggers(), triggers);
}

TEST_F(ConfigCommandsTest, SetConfigFillsAbsentKeysAndRefusesWhatIsNoRecord) {
  change([](Config& c) { c.daily_goal = 5; });
  json page = json::parse(tvl_models::json::write_text(stored()));
  json required;
  for (const char* key : {"name", "version", "minimize", "autostart", "enableShortcut", "enableSound",
                          "enableNeedTriggerKey", "enableToolbar", "triggerKeys", "triggerMatchType", "language",
                          "accountType", "autoSync", "autoSyncSecond", "machineId", "toggleMainWindowHotkey",
                          "toggleAppHotkey", "toggleSearchHotkey", "webdavEnabled"}) {
    required[key] = page[key];
  }
  required["noSuchKey"] = 1;
  EXPECT_EQ(call("set_config", {{"config", required}}).value(), "null");
  EXPECT_EQ(stored().daily_goal, 20u);

  forget();
  const Config before = stored();
  const auto refused = call("set_config", {{"config", "{\"theme\":\"dark\"}"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("invalid type: string", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("expected struct Config"), std::string::npos) << refused.error();
  EXPECT_EQ(call("set_config", {{"config", {{"theme", "dark"}}}}).error(), "missing field `name`");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(effects_->calls, Calls{});
}

TEST_F(ConfigCommandsTest, SetConfigOverAnUnreadableRecordStoresTheGivenOneAndReloadsEverything) {
  json page = json::parse(tvl_models::json::write_text(stored()));
  page["theme"] = "light";
  page["autostart"] = true;
  page["webdavLastSyncChecksum"] = "from the page";
  break_stored_record();
  effects_->voice_failure = HotkeyFailure{HotkeyFailure::Kind::InvalidFormat, "empty"};
  const auto triggers = db_->get_triggers();

  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_EQ(stored().theme, "light");
  EXPECT_EQ(stored().webdav_last_sync_checksum, "from the page");
  // Every service follows every field it owns: the fifteen hot keys, then
  // the voice hot key (which does not register, and is only logged) and the
  // tray that shows some of them, then the listener's and the suggestion
  // engine's copies.
  const auto& calls = effects_->calls;
  ASSERT_EQ(calls.size(), 25u) << json(calls).dump();
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), (Calls{"login item on", "voice sync"}));
  EXPECT_EQ(std::count_if(calls.begin() + 2, calls.begin() + 17,
                          [](const std::string& c) { return c.rfind("hotkey ", 0) == 0; }),
            15);
  EXPECT_EQ(Calls(calls.begin() + 17, calls.end()),
            (Calls{"voice hotkey  off", "tray", "inline off", "inline prefix " + page["inlineSearchPrefix"].get<std::string>(),
                   "inline position " + page["inlineSearchPosition"].get<std::string>(), "inline caret 1200.0 400.0",
                   "suggestions on", "local api 0"}));
  EXPECT_NE(db_->get_triggers(), triggers);
}

TEST_F(ConfigCommandsTest, SetConfigFollowsAChangedAutostartOnly) {
  json page = json::parse(tvl_models::json::write_text(stored()));
  const bool stored_autostart = page["autostart"];
  effects_->login_item_on = stored_autostart;
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{});

  forget();
  page["autostart"] = !stored_autostart;
  effects_->login_item_on.reset();  // cannot be asked: set directly
  effects_->login_item_failure = "read-only home";
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_EQ(effects_->calls.front(), stored_autostart ? "login item off" : "login item on");
  EXPECT_EQ(stored().autostart, !stored_autostart);
}

TEST_F(ConfigCommandsTest, AutostartMovesTheLoginItemFirst) {
  effects_->login_item_on = true;
  EXPECT_EQ(call("set_autostart", {{"autostart", true}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{});
  EXPECT_TRUE(stored().autostart);
  // The new record starts with autostart on: nothing to write.
  EXPECT_EQ(flushes(), 0);

  forget();
  EXPECT_EQ(call("set_autostart", {{"autostart", false}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{"login item off"});
  EXPECT_FALSE(stored().autostart);
  EXPECT_EQ(flushes(), 1);

  // A login item that cannot follow leaves the setting as it was.
  forget();
  effects_->login_item_failure = "cannot write the entry";
  EXPECT_EQ(call("set_autostart", {{"autostart", true}}).error(), "cannot write the entry");
  EXPECT_FALSE(stored().autostart);
  EXPECT_EQ(flushes(), 0);

  // When the question fails the item is set without comparing.
  forget();
  effects_->login_item_on.reset();
  effects_->login_item_failure.reset();
  EXPECT_EQ(call("set_autostart", {{"autostart", false}}).value(), "null");
  EXPECT_EQ(effects_->calls, Calls{"login item off"});
}

TEST_F(ConfigCommandsTest, StartupSwitchesThatAreNoRecordAnswerTheReaderText) {
  const auto refused = call("set_startup_config", {{"config", "all"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("invalid type: string", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("struct StartupConfig"), std::string::npos) << refused.error();
  EXPECT_EQ(flushes(), 0);
}

TEST_F(ConfigCommandsTest, AccountSwitchIsGuardedAndSwitchesTheLibrary) {
  change([](Config& c) { c.cloud_personal_sync_enabled = true; });
  EXPECT_EQ(call("set_account_type", {{"accountType", "github"}}).error(),
            "Turn off TVL Cloud personal snippet sync before using Gist");
  EXPECT_EQ(call("set_account_type", {{"accountType", "Local"}}).error(),
            "Turn off TVL Cloud personal snippet sync before using Gist");
  EXPECT_EQ(stored().account_type, "local");
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(call("set_account_type", {{"accountType", "local"}}).value(), "null");

  change([](Config& c) { c.cloud_personal_sync_enabled = false; });
  const auto triggers = db_->get_triggers();
  EXPECT_EQ(call("set_account_type", {{"accountType", "github"}}).value(), "null");
  EXPECT_EQ(stored().account_type, "github");
  EXPECT_EQ(db_->get_user_id(), "github");
  const auto root = db_->get_root_group().value();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, "group_root_id_github");
  EXPECT_NE(db_->get_triggers(), triggers);
}

TEST_F(ConfigCommandsTest, WebdavTargetChangeDropsTheSyncBaseline) {
  const auto save = [&](const std::string& url, const std::string& user, const std::string& password,
                        bool enabled, const std::string& path) {
    return call("set_webdav_config", {{"url", url},
                                      {"username", user},
                                      {"password", password},
                                      {"enabled", enabled},
                                      {"backupPath", path},
                                      {"includeClipboard", true},
                                      {"clipboardFavoritesOnly", false}});
  };
  const auto with_baseline = [&] {
    change([](Config& c) {
      c.webdav_last_sync_checksum = "sum";
      c.webdav_last_sync_timestamp = 17;
    });
  };
  ASSERT_TRUE(save("https://dav.example/", "ann", "pw1", true, "/tavrel").has_value());
  with_baseline();

  // A new password reaches the same file: the baseline stays.
  EXPECT_EQ(save("https://dav.example/", "ann", "pw2", false, "/tavrel").value(), "null");
  Config c = stored();
  EXPECT_EQ(c.webdav_password, "pw2");
  EXPECT_EQ(c.webdav_last_sync_checksum, "sum");
  EXPECT_EQ(c.webdav_last_sync_timestamp, 17);
  EXPECT_FALSE(c.webdav_enabled);
  EXPECT_TRUE(c.webdav_include_clipboard);

  for (const auto& [url, user, path] : {std::tuple{"https://other.example/", "ann", "/tavrel"},
                                        std::tuple{"https://dav.example/", "bob", "/tavrel"},
                                        std::tuple{"https://dav.example/", "ann", "/elsewhere"}}) {
    with_baseline();
    EXPECT_EQ(save(url, user, "pw2", true, path).value(), "null");
    c = stored();
    EXPECT_EQ(c.webdav_last_sync_checksum, std::nullopt) << url << user << path;
    EXPECT_EQ(c.webdav_last_sync_timestamp, std::nullopt);
    EXPECT_EQ(c.webdav_url, url);
    EXPECT_EQ(c.webdav_username, user);
    EXPECT_EQ(c.webdav_backup_path, path);
  }

  // Personal cloud sync and WebDAV exclude each other; saving switched off
  // is always allowed.
  change([](Config& config) { config.cloud_personal_sync_enabled = true; });
  EXPECT_EQ(save("https://dav.example/", "ann", "pw3", true, "/tavrel").error(),
            "Turn off TVL Cloud personal snippet sync before enabling WebDAV");
  EXPECT_EQ(stored().webdav_password, "pw2");
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(save("", "", "", false, "").value(), "null");
  EXPECT_EQ(stored().webdav_url, "");
}

TEST_F(ConfigCommandsTest, CaptureSettingsAreReplacedWholeAndAnnounced) {
  EXPECT_EQ(call("get_capture_config").value(), tvl_models::json::write_text(tvl_models::CaptureConfig{}));

  json record = json::parse(call("get_capture_config").value());
  record["ocrResultMode"] = "toastCopy";
  record.erase("gif");  // absent parts take their defaults
  effects_->tray_failure = "no tray";  // only logged
  EXPECT_EQ(call("set_capture_config", {{"config", record}}).value(), "null");
  const auto saved = db_->get_capture_config().value();
  tvl_models::CaptureConfig expected;
  expected.ocr_result_mode = tvl_models::OcrResultMode::kToastCopy;
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(events_, Calls{"capture-config:changed " + tvl_models::json::write_text(saved)});
  EXPECT_EQ(effects_->calls, Calls{"tray"});

  forget();
  const auto refused = call("set_capture_config", {{"config", "pin"}});
  EXPECT_EQ(refused.error().rfind("invalid args `config` for command `set_capture_config`: invalid type: string", 0),
            0u)
      << refused.error();
  EXPECT_EQ(events_, Calls{});
}

TEST_F(ConfigCommandsTest, LastExpansionAndConstants) {
  EXPECT_EQ(call("get_last_expanded").value(), "null");
  effects_->last = LastExpanded{"snippet_id_1", "file_id_2", ";sig", "Best,\nAnn"};
  EXPECT_EQ(call("get_last_expanded").value(),
            R"({"snippetKey":"snippet_id_1","fileKey":"file_id_2","abbr":";sig","content":"Best,\nAnn"})");
  // The user's text need not be UTF-8: a stray byte is answered as U+FFFD.
  effects_->last = LastExpanded{"snippet_id_1", "file_id_2", ";s\xC3", "Best,\xC3"};
  EXPECT_EQ(call("get_last_expanded").value(),
            "{\"snippetKey\":\"snippet_id_1\",\"fileKey\":\"file_id_2\",\"abbr\":\";s\xEF\xBF\xBD\","
            "\"content\":\"Best,\xEF\xBF\xBD\"}");
  EXPECT_EQ(call("prefers_rounded_capture_effect_defaults").value(), "true");
  EXPECT_EQ(dispatcher_
                .invoke_and_wait({.command = "prefers_rounded_capture_effect_defaults",
                                  .payload = "\x01\x02",
                                  .raw_payload = true})
                .value(),
            "true");
}

TEST_F(ConfigCommandsTest, KeyboardRetryStartsTheListenerOnlyWhenTrusted) {
  effects_->trusted = false;
  EXPECT_EQ(call("retry_keyboard_init").value(), "false");
  EXPECT_EQ(call("retry_keyboard_init").value(), "false");
  EXPECT_EQ(events_, (Calls{"setup:need_permission null", "setup:need_permission null"}));
  EXPECT_EQ(effects_->calls, Calls{});

  forget();
  effects_->trusted = true;
  EXPECT_EQ(call("retry_keyboard_init").value(), "true");
  EXPECT_EQ(call("retry_keyboard_init").value(), "true");
  EXPECT_EQ(effects_->calls, Calls{"keyboard start"});
  EXPECT_EQ(events_, (Calls{"setup:ready null", "setup:ready null"}));
}

// The theme asked for again (the same choice made twice) leaves the store
// alone (no write, no flush, nothing the caches that follow the store's
// writes would have to rebuild, no window restyled), and the call that does
// change the theme writes it once and tells every window.
TEST_F(ConfigCommandsTest, ThemeAskedForAgainWritesNothing) {
  change([](Config& c) { c.theme = "dark"; });
  const struct {
    json theme;
    const char* stored;
    int flushes;
  } cases[] = {
      {"dark", "dark", 0}, {"dark", "dark", 0}, {"light", "light", 1}, {"light", "light", 0},
      {"Light", "system", 1}, {"", "system", 0},
  };
  for (const auto& c : cases) {
    forget();
    const Config before = stored();
    const auto writes = db_->write_count();
    EXPECT_EQ(call("set_theme", {{"theme", c.theme}}).value(), "null") << c.theme;
    EXPECT_EQ(stored().theme, c.stored) << c.theme;
    EXPECT_EQ(flushes(), c.flushes) << c.theme;
    EXPECT_EQ(db_->write_count() != writes, c.flushes != 0) << c.theme;
    // Every open window takes a changed theme from the announcement.
    EXPECT_EQ(events_, c.flushes != 0 ? Calls{changed("theme", "theme")} : Calls{}) << c.theme;
    Config expected = before;
    expected.theme = c.stored;
    EXPECT_EQ(stored(), expected) << c.theme << ": only the theme changes";
  }
}

// A record that cannot be read is answered with its text, before any part
// of the application is told anything.
TEST_F(ConfigCommandsTest, AnUnreadableRecordStopsEverySettingBeforeItsEffects) {
  break_stored_record();
  const struct {
    std::string command;
    json payload;
  } cases[] = {
      {"get_config", json::object()},
      {"set_theme", {{"theme", "dark"}}},
      {"set_enable_inline_search", {{"enable", true}}},
      {"set_enable_suggested_snippets", {{"enable", false}}},
      {"set_toggle_search_hotkey", {{"hotkey", "⌘+K"}}},
      {"set_search_pinned_keys", {{"keys", json::array()}}},
      {"set_custom_css", {{"css", "a{}"}}},
      {"set_trigger_keys", {{"keys", json::array()}}},
      {"set_account_type", {{"accountType", "gitee"}}},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.payload);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error().rfind("Serialization error: ", 0), 0u) << c.command << ": " << answer.error();
  }
  EXPECT_EQ(effects_->calls, Calls{});
  EXPECT_EQ(events_, Calls{});
  EXPECT_EQ(flushes(), 0);
  EXPECT_EQ(db_->get_user_id(), "local");
}

// Settings commands and a sync writing its own fields at the same time:
// neither undoes the other.
TEST_F(ConfigCommandsTest, ConcurrentChangesAreNeverLost) {
  constexpr int kRounds = 50;
  change([](Config& c) { c.cloud_last_sync_at = 0; });
  std::thread sync([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(
          db_->update_config([](Config& c) { c.cloud_last_sync_at = *c.cloud_last_sync_at + 1; }).has_value());
    }
  });
  std::thread page([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(call("set_daily_goal", {{"goal", i}}).has_value());
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(call("set_search_welcome_text", {{"text", std::to_string(i)}}).has_value());
  }
  sync.join();
  page.join();
  const Config c = stored();
  EXPECT_EQ(c.cloud_last_sync_at, kRounds);
  EXPECT_EQ(c.daily_goal, static_cast<std::uint32_t>(kRounds - 1));
  EXPECT_EQ(c.search_welcome_text, std::to_string(kRounds - 1));
}

// The program's own login item: a desktop entry in the user's autostart
// folder.
TEST(ProgramLoginItem, IsTheAutostartEntry) {
  tvl_testing::TempDir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);

  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  shell::Context context;
  context.identity.name = "Tavrel";
  context.identity.package_name = "tavrel";
  app.configure(context);
  Dispatcher dispatcher(app);
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  tvl_testing::TempDir data;
  tavrel_lib::service::manage_store(app, std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(data.path().string(), options).value()));
  const auto services = std::make_shared<service::Services>();
  services->add(make_login_item_service());
  services->start({app, *app.state<tvl_db::Database>()});
  bind_config_commands(dispatcher, make_stand_in_settings_effects(app), services);

  const auto entry = home.path() / "autostart" / "tavrel.desktop";
  const auto call = [&](const std::string& command, const json& payload) {
    return dispatcher.invoke_and_wait(
        {.command = command, .payload = payload.dump(), .window = "main", .webviews = {"main"}});
  };
  EXPECT_EQ(call("set_autostart", {{"autostart", true}}).value(), "null");
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call("set_autostart", {{"autostart", false}}).value(), "null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  // The page's whole record moves it too, through the login-item service.
  json page = json::parse(call("get_config", json::object()).value());
  page["autostart"] = true;
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_TRUE(std::filesystem::exists(entry));
  page["autostart"] = false;
  EXPECT_EQ(call("set_config", {{"config", page}}).value(), "null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  services->stop();

  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
