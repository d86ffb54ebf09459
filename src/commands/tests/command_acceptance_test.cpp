// The command layer as the front end meets it: every call goes through the
// shell's command handler into the dispatcher, with the program's own
// bodies bound (settings with the stand-ins of the parts not wired in,
// library data, sync status, application facts) and a real store in a
// temporary folder.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "shell/app.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/registry.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/settings_services.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/service/service.h"
#include "tvl_db/database.h"
#include "tvl_testing/files.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class CommandAcceptanceTest : public testing::Test {
 protected:
  CommandAcceptanceTest() {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_ / "data").string());
    env_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    env_.set("XDG_RUNTIME_DIR", (home_ / "run").string());
    bind_app_commands(dispatcher_);
    // The services that follow the settings of the program's own parts,
    // as the program lists them; started once the store is open.
    services_->add(make_login_item_service());
    services_->add(make_hotkey_service());
    services_->add(make_expansion_service());
    bind_config_commands(dispatcher_, make_stand_in_settings_effects(app_), services_);
    bind_data_commands(dispatcher_);
    serve_commands(app_, dispatcher_);
  }

  // The database state, as the setup hook registers it.
  void open_database() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(db_dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    root_ = db_->create_root_group().value();
    app_.manage(db_);
    services_->start({app_, db_});
  }
  ~CommandAcceptanceTest() override { services_->stop(); }

  CommandResult call(const std::string& command, const std::string& payload) {
    return app_.invoke("main", command, payload);
  }
  CommandResult call(const std::string& command, const json& args = json::object()) {
    return call(command, args.dump());
  }

  tvl_testing::ScopedEnv env_;
  tvl_testing::TempDir home_;
  tvl_testing::TempDir db_dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<service::Services> services_ = std::make_shared<service::Services>();
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
};

std::unexpected<std::string> invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return std::unexpected("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

std::unexpected<std::string> missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// Every way an argument is refused, each before the body runs, so nothing
// is stored.
TEST_F(CommandAcceptanceTest, ArgumentRejectionTexts) {
  open_database();
  const auto config_before = db_->get_config().value().serialize();
  const struct {
    std::string command;
    std::string payload;
    CommandResult expected;
  } cases[] = {
      // A required key that is missing, or present and null.
      {"get_group", "{}", missing("key", "get_group")},
      {"get_group", R"({"key":null})", invalid("key", "get_group", "invalid type: null, expected a string")},
      {"set_theme", R"({"Theme":"dark"})", missing("theme", "set_theme")},
      // Wrong kinds of value.
      {"set_minimize", R"({"minimize":"true"})",
       invalid("minimize", "set_minimize", "invalid type: string \"true\", expected a boolean")},
      {"set_minimize", R"({"minimize":1})",
       invalid("minimize", "set_minimize", "invalid type: integer `1`, expected a boolean")},
      {"set_trigger_keys", R"({"keys":"Tab"})",
       invalid("keys", "set_trigger_keys", "invalid type: string \"Tab\", expected a sequence")},
      {"set_trigger_keys", R"({"keys":["Tab",1]})",
       invalid("keys", "set_trigger_keys", "invalid type: integer `1`, expected a string")},
      {"set_language", R"({"language":["en"]})",
       invalid("language", "set_language", "invalid type: sequence, expected a string")},
      {"set_search_window_default_width", R"({"width":"800"})",
       invalid("width", "set_search_window_default_width", "invalid type: string \"800\", expected f64")},
      // Unsigned and signed whole numbers: fractions, negatives, range, digit strings.
      {"set_daily_goal", R"({"goal":20.5})",
       invalid("goal", "set_daily_goal", "invalid type: floating point `20.5`, expected u32")},
      {"set_daily_goal", R"({"goal":-1})",
       invalid("goal", "set_daily_goal", "invalid value: integer `-1`, expected u32")},
      {"set_daily_goal", R"({"goal":4294967296})",
       invalid("goal", "set_daily_goal", "invalid value: integer `4294967296`, expected u32")},
      {"set_daily_goal", R"({"goal":"20"})",
       invalid("goal", "set_daily_goal", "invalid type: string \"20\", expected u32")},
      {"set_auto_sync_second", R"({"seconds":1.5})",
       invalid("seconds", "set_auto_sync_second", "invalid type: floating point `1.5`, expected i32")},
      {"set_auto_sync_second", R"({"seconds":2147483648})",
       invalid("seconds", "set_auto_sync_second", "invalid value: integer `2147483648`, expected i32")},
      {"list_file_versions", R"({"fileKey":"file_id_x","limit":-1})",
       invalid("limit", "list_file_versions", "invalid value: integer `-1`, expected u64")},
      // An optional argument of the wrong type is refused, never taken as absent.
      {"update_group_enable_trigger_key", R"({"key":"group_id_x","enableTriggerKey":"true"})",
       invalid("enableTriggerKey", "update_group_enable_trigger_key",
               "invalid type: string \"true\", expected a boolean")},
      // Two bad arguments: only the first in reading order is reported.
      {"set_inline_search_caret_bounds", R"({"maxWidth":"a","maxHeight":"b"})",
       invalid("maxWidth", "set_inline_search_caret_bounds", "invalid type: string \"a\", expected f64")},
      {"set_webdav_config", R"({"url":"u","username":1,"password":2})",
       invalid("username", "set_webdav_config", "invalid type: integer `1`, expected a string")},
      // A payload that is not an object has no members.
      {"get_group", R"(["key"])", missing("key", "get_group")},
      {"get_group", R"("key")", missing("key", "get_group")},
      {"set_daily_goal", "7", missing("goal", "set_daily_goal")},
      // A record argument of the wrong shape is an argument rejection.
      {"set_capture_config", R"({"config":"x"})",
       invalid("config", "set_capture_config", "invalid type: string \"x\", expected struct CaptureConfig")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.payload), c.expected) << c.command << " " << c.payload;
  }
  EXPECT_EQ(db_->get_config().value().serialize(), config_before);

  // A raw byte body fails every command that reads a JSON argument…
  const auto raw = [&](const std::string& command) {
    return dispatcher_.invoke_and_wait({.command = command, .payload = "\x01\x02", .raw_payload = true,
                                        .window = "main", .webviews = {"main"}});
  };
  EXPECT_EQ(raw("db_get"), invalid("key", "db_get",
                                   "command db_get expected a value for key key but the IPC call used a bytes payload"));
  // …but not one whose parameters are all injected.
  EXPECT_EQ(raw("get_config"), call("get_config"));
  EXPECT_EQ(call("get_config", std::string("[1]")), call("get_config", std::string("\"x\"")));
  EXPECT_EQ(raw("prefers_rounded_capture_effect_defaults").value(), "true");
}

// A payload is one JSON document from the page, read under the same rules
// as stored records: text that is not JSON gets the reader's syntax error, and
// nesting beyond the records' limit is refused before any body or reader
// walks it, with nothing stored.
TEST_F(CommandAcceptanceTest, PayloadsAreReadUnderTheRecordRules) {
  open_database();
  const auto config_before = db_->get_config().value().serialize();
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Far deeper than the stack allows a recursive walk to go.
  const std::string deep = nested(30'000);
  const struct {
    std::string command;
    std::string payload;
    CommandResult expected;
  } cases[] = {
      {"set_config", R"({"config":)" + deep + "}",
       invalid("config", "set_config", "recursion limit exceeded at line 1 column 137")},
      {"set_startup_config", R"({"config":)" + deep + "}",
       invalid("config", "set_startup_config", "recursion limit exceeded at line 1 column 137")},
      {"set_capture_config", R"({"config":{"x":)" + deep + "}}",
       invalid("config", "set_capture_config", "recursion limit exceeded at line 1 column 141")},
      {"set_trigger_keys", R"({"keys":)" + deep + "}",
       invalid("keys", "set_trigger_keys", "recursion limit exceeded at line 1 column 135")},
      {"create_file_version", R"({"input":)" + deep + "}",
       invalid("input", "create_file_version", "recursion limit exceeded at line 1 column 136")},
      // The document's own object is one level of the 127.
      {"set_startup_config", R"({"config":{"other":)" + nested(126) + "}}",
       invalid("config", "set_startup_config", "recursion limit exceeded at line 1 column 145")},
      // Text that is not JSON.
      {"get_group", "key", invalid("key", "get_group", "expected value at line 1 column 1")},
      {"set_daily_goal", R"({"goal":7)", invalid("goal", "set_daily_goal", "EOF while parsing an object at line 1 column 9")},
      {"set_daily_goal", R"({goal:7})", invalid("goal", "set_daily_goal", "key must be a string at line 1 column 2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.payload), c.expected) << c.command << " " << c.payload.substr(0, 40);
  }
  EXPECT_EQ(db_->get_config().value().serialize(), config_before);

  // Just under the limit is accepted, also where the record skips the value.
  EXPECT_EQ(call("set_startup_config", R"({"config":{"other":)" + nested(125) + "}}").value(), "null");
  auto config = json::parse(call("get_config").value());
  config["unknown"] = json::parse(nested(125));
  EXPECT_EQ(call("set_config", json{{"config", config}}).value(), "null");
}

// Setting a hot key stores the text first; keys the desktop refuses leave
// the earlier shortcut working (and the text stored, for the next start
// and the page to show), and the page hears why.
TEST_F(CommandAcceptanceTest, ARefusedHotKeyKeepsTheOldOneAndStoresTheNewText) {
  open_database();
  ASSERT_TRUE(app_.shortcuts().register_shortcut("Alt+K"));  // held by another program
  EXPECT_EQ(call("set_toggle_search_hotkey", {{"hotkey", "alt+s"}}).value(), "null");
  EXPECT_TRUE(app_.shortcuts().is_registered("Alt+S"));

  EXPECT_EQ(call("set_toggle_search_hotkey", {{"hotkey", "alt+k"}}),
            std::unexpected(std::string(
                "Failed to register hotkey: cannot register the hot key Alt+K: same keys as Alt+K")));
  EXPECT_EQ(db_->get_config()->toggle_search_hotkey, "alt+k");
  EXPECT_TRUE(app_.shortcuts().is_registered("Alt+S")) << "the old shortcut still works";

  const auto refused = call("set_toggle_clipboard_hotkey", {{"hotkey", "\u2318+\u21E7"}});
  ASSERT_FALSE(refused.has_value()) << *refused;
  EXPECT_EQ(refused.error(), "Invalid hotkey format: not supported here: accelerator \"Command+Shift\" (no key)");
  EXPECT_EQ(db_->get_config()->toggle_clipboard_hotkey, "\u2318+\u21E7");
  // A key whose action this build lacks is stored and not taken, so the
  // desktop never refuses it.
  EXPECT_EQ(call("set_tray_gif_hotkey", {{"hotkey", "\u2318+\u21E7"}}).value(), "null");
  EXPECT_EQ(db_->get_config()->tray_gif_hotkey, "\u2318+\u21E7");

  EXPECT_EQ(call("set_toggle_search_hotkey", {{"hotkey", ""}}).value(), "null");
  EXPECT_FALSE(app_.shortcuts().is_registered("Alt+S"));
}

// A settings text longer than its field holds is refused, by the whole
// record and by each setting's own command alike, and nothing is stored;
// a longer text that an older build stored does not stop other changes.
TEST_F(CommandAcceptanceTest, SettingsTextsKeepWithinTheirBounds) {
  open_database();
  const auto config_before = db_->get_config().value().serialize();
  const auto text = [](std::size_t bytes) { return std::string(bytes, 'x'); };
  auto record = json::parse(call("get_config").value());
  record["customCss"] = text(10 << 20);
  auto hotkey_record = json::parse(call("get_config").value());
  hotkey_record["trayGifHotkey"] = text(4097);
  const struct {
    std::string command;
    json args;
    std::string error;
  } refused[] = {
      {"set_config", {{"config", record}}, "customCss: text longer than 1048576 bytes"},
      {"set_config", {{"config", hotkey_record}}, "trayGifHotkey: text longer than 4096 bytes"},
      {"set_custom_css", {{"css", text((1 << 20) + 1)}}, "customCss: text longer than 1048576 bytes"},
      {"set_gitlab_url", {{"url", text(65537)}}, "gitlabUrl: text longer than 65536 bytes"},
      {"set_inline_search_prefix", {{"prefix", text(4097)}}, "inlineSearchPrefix: text longer than 4096 bytes"},
      {"set_search_pinned_keys", {{"keys", {"a", text(65537)}}},
       "searchPinnedKeys: text longer than 65536 bytes"},
      {"set_language", {{"language", text(4097)}}, "language: text longer than 4096 bytes"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call(c.command, c.args), std::unexpected(c.error)) << c.command;
  }
  EXPECT_EQ(db_->get_config().value().serialize(), config_before);

  // At the bound, each is stored.
  EXPECT_EQ(call("set_custom_css", json{{"css", text(1 << 20)}}).value(), "null");
  EXPECT_EQ(call("set_gitlab_url", json{{"url", text(65536)}}).value(), "null");
  EXPECT_EQ(db_->get_config().value().custom_css, text(1 << 20));

  auto stored = db_->get_config().value();
  stored.custom_css = text(2 << 20);
  ASSERT_TRUE(db_->set_config(stored).has_value());
  EXPECT_EQ(call("set_theme", json{{"theme", "dark"}}).value(), "null");
  EXPECT_EQ(db_->get_config().value().theme, "dark");
  EXPECT_EQ(db_->get_config().value().custom_css, text(2 << 20));
}

// Until the setup hook registers the database, every command that needs it
// is refused with the state-lookup text naming the parameter and the command.
TEST_F(CommandAcceptanceTest, StateThatIsNotManagedYet) {
  for (const auto& [command, field] : std::map<std::string, std::string>{{"get_config", "db"},
                                                                         {"set_theme", "db"},
                                                                         {"get_group", "db"},
                                                                         {"get_shared_groups", "db"},
                                                                         {"get_sync_logs", "db"},
                                                                         {"db_get", "db"},
                                                                         {"health_check", "db"},
                                                                         {"get_auto_sync_status", "state"},
                                                                         {"get_local_backup_status", "state"}}) {
    const auto answer = call(command, json{{"key", "k"}, {"theme", "dark"}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_TRUE(answer.error().starts_with("state not managed for field `" + field + "` on command `" + command +
                                           "`. "))
        << answer.error();
  }
  // Commands that need no state answer all the same.
  EXPECT_EQ(call("prefers_rounded_capture_effect_defaults").value(), "true");
  open_database();
  EXPECT_TRUE(call("get_config").has_value());
}

// Names are matched exactly, byte for byte, over the whole name.
TEST_F(CommandAcceptanceTest, LookupIsExactAndCaseSensitive) {
  open_database();
  for (const char* name : {"get_config ", " get_config", "GET_CONFIG", "Get_config", "get_confi", "get_configs",
                           "get_config\n", "plugin:clipboard|read", ""}) {
    EXPECT_EQ(call(name), std::unexpected("Command " + std::string(name) + " not found")) << '"' << name << '"';
  }
  // Each name reaches only its own body.
  const auto group = db_->create_group("G", root_).value();
  EXPECT_EQ(json::parse(call("get_group", json{{"key", group.key}}).value())["title"], "G");
  EXPECT_TRUE(json::parse(call("get_groups").value()).is_array());
  EXPECT_EQ(json::parse(call("get_config").value())["theme"], "system");
  EXPECT_EQ(call("set_config"), missing("config", "set_config"));
}

TEST(CommandRegistry, CountsByOwnerAndKind) {
  std::map<int, std::size_t> by_owner;
  std::size_t sync = 0;
  for (const auto& spec : registry()) {
    ++by_owner[spec.owner];
    sync += spec.kind == CommandKind::Sync ? 1 : 0;
  }
  EXPECT_EQ(registry().size(), 397u);
  EXPECT_EQ(sync, 269u);
  EXPECT_EQ(registry().size() - sync, 128u);
  const std::map<int, std::size_t> expected = {{4, 130}, {6, 31},  {8, 34},  {10, 1},  {14, 39}, {15, 57},
                                               {16, 33}, {17, 22}, {18, 13}, {22, 29}, {24, 6},  {25, 2}};
  EXPECT_EQ(by_owner, expected);
}

// A body's failure reaches the page as its text, unchanged; a body without
// a value answers null.
TEST_F(CommandAcceptanceTest, BodyAnswersAndFailures) {
  open_database();
  EXPECT_EQ(call("set_theme", json{{"theme", "dark"}}).value(), "null");
  EXPECT_EQ(call("set_primary_color", json{{"color", "#12345G"}}),
            std::unexpected(std::string("Primary color must contain only hexadecimal digits")));
  EXPECT_EQ(call("db_get", json{{"key", "config_id_shared"}}),
            std::unexpected(std::string("Forbidden: system key access denied")));
  EXPECT_EQ(call("move_group", json{{"key", root_}, {"targetGroupKey", root_}}),
            std::unexpected(std::string("Invalid operation: Cannot move root group")));
  EXPECT_EQ(call("get_group", json{{"key", "group_id_missing"}}).value(), "null");
}

// Bytes stored by another part that are not UTF-8 read back as text with
// the bad sequences replaced, rather than failing the answer.
TEST_F(CommandAcceptanceTest, RawReadsRepairBytesThatAreNotText) {
  open_database();
  ASSERT_TRUE(db_->put("note", std::string("a\xff" "b")).has_value());
  EXPECT_EQ(json::parse(call("db_get", json{{"key", "note"}}).value()), "a\xef\xbf\xbd" "b");
}

// Showing the local sync folder: the desktop's opener is a real program on
// the PATH; the folder is created first when missing.
TEST_F(CommandAcceptanceTest, OpeningTheLocalSyncFolder) {
  tvl_testing::TempDir bin;
  const auto opener = bin / "xdg-open";
  const auto log = bin / "opened.txt";
  const auto write_opener = [&](const std::string& body) {
    std::ofstream(opener) << "#!/bin/sh\n" << body << "\n";
    ::chmod(opener.c_str(), 0755);
  };
  env_.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  const fs::path dir = home_ / "data" / "com.tavrel";

  write_opener("echo \"$@\" >> '" + log.string() + "'");
  EXPECT_EQ(call("open_local_dir").value(), "null");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(tvl_testing::read_file(log), dir.string() + "\n");
  // An existing folder is opened as it is.
  EXPECT_EQ(call("open_local_dir").value(), "null");
  EXPECT_EQ(tvl_testing::read_file(log), dir.string() + "\n" + dir.string() + "\n");

  write_opener("echo 'no method available for opening' >&2; exit 4");
  EXPECT_EQ(call("open_local_dir"),
            std::unexpected(std::string("open command failed: no method available for opening\n")));

  fs::remove(opener);
  env_.set("PATH", bin.path().string());
  const auto answer = call("open_local_dir");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Failed to execute open: ")) << answer.error();

  // A folder that cannot be made is reported and nothing is opened.
  fs::remove_all(home_ / "data");
  std::ofstream(home_ / "data") << "a file where the data folder belongs";
  EXPECT_TRUE(call("open_local_dir").error().starts_with("Failed to create dir: "));
}

}  // namespace
}  // namespace tavrel_lib::commands
