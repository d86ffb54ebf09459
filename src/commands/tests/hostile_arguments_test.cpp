// Every registered command, bound as the program binds it, called with
// arguments no page should send: values of the wrong kind, numbers at and
// past the edges of every width, huge and deeply nested values, text that
// is not UTF-8 or holds NUL bytes, and payloads that are not objects or
// not JSON at all. Each call must answer (a hang runs into the test's
// time-out), and a call that fails must leave every key and value of the
// real store on disk as it was. The runs that once held the program (a
// page's typing of a long text, a code snippet that leaves processes
// behind) are called again on a real engine and the real code runner.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/code_commands.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/fillin_commands.h"
#include "tavrel_lib/commands/inline_search_commands.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/commands/listener_commands.h"
#include "tavrel_lib/commands/log_commands.h"
#include "tavrel_lib/commands/plugin_window_commands.h"
#include "tavrel_lib/commands/stats_commands.h"
#include "tavrel_lib/commands/sync_account_commands.h"
#include "tavrel_lib/commands/sync_lane_commands.h"
#include "tavrel_lib/commands/sync_webdav_commands.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tavrel_lib/commands/registry.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/commands/window_commands.h"
#include "engine_test_support.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_db/database.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

// Commands left out, each because calling it at all does something a test
// must not do, whatever its arguments.
const std::map<std::string_view, std::string_view> kLeftOut = {
    {"restart_app", "ends the test process to start the program again"},
    {"reset_app", "wipes the data folder and restarts the program"},
    {"delete_all_data", "empties the store every later comparison stands on"},
    {"open_storage_location", "starts the desktop's file manager"},
    {"open_local_dir", "starts the desktop's file manager"},
    {"open_automation_settings", "starts the desktop's settings program"},
    {"open_screen_capture_settings", "starts the desktop's settings program"},
    {"pick_folder_dialog", "waits for the user to pick a folder"},
    {"save_file_dialog", "waits for the user to pick a file"},
    {"check_for_update", "asks the update feed on the network"},
    {"download_update", "downloads from the update feed on the network"},
    {"download_and_install_update", "downloads from the network and installs a package"},
    {"download_image", "downloads from the network and waits for a save dialog"},
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The JSON text of one hostile argument value, spliced in as it is (some of
// these are not JSON, which fails the whole payload).
struct Hostile {
  std::string_view what;
  std::string text;
};

std::vector<Hostile> hostile_values() {
  return {
      {"null", "null"},
      {"true", "true"},
      {"minus one", "-1"},
      {"text", R"("text")"},
      {"empty text", R"("")"},
      {"list", R"([1,"a",null,{}])"},
      {"object", R"({"a":{"b":[]}})"},
      {"1e308", "1e308"},
      {"-1e308", "-1e308"},
      {"past double", "1e309"},
      {"2^64", "18446744073709551616"},
      {"below i64", "-9223372036854775809"},
      {"2^32", "4294967296"},
      {"fraction", "0.5"},
      {"NaN", "NaN"},
      {"NaN text", R"("NaN")"},
      {"10 MB text", "\"" + std::string(10 * 1024 * 1024, 'a') + "\""},
      {"30000 deep", nested(30'000)},
      {"invalid UTF-8", "\"a\xff\xfe" "b\""},
      {"lone surrogate", R"("\ud800")"},
      {"escaped NUL", R"("a\u0000b")"},
      {"raw NUL", std::string("\"a\0b\"", 5)},
  };
}

// Whole payloads in place of an object of arguments.
std::vector<Hostile> hostile_payloads() {
  return {
      {"no payload", ""},
      {"null", "null"},
      {"list", "[]"},
      {"text", R"("x")"},
      {"number", "1e308"},
      {"NaN", "NaN"},
      {"not JSON", "{key:1}"},
      {"cut off", R"({"key":)"},
      {"30000 deep", nested(30'000)},
      {"10 MB text", "\"" + std::string(10 * 1024 * 1024, 'a') + "\""},
      {"invalid UTF-8", "{\"key\":\"\xff\"}\xff"},
      {"raw NUL", std::string("{\"key\":1}\0", 10)},
      {"repeated key", R"({"key":"a","key":"b"})"},
  };
}

// Every argument name a command body reads, from the bindings' sources:
// optional arguments never show in a rejection, so they are found here.
std::set<std::string> argument_names() {
  static const std::regex arg(R"re(Arg<.*?>\{"([A-Za-z0-9_]+)"\})re");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TVL_COMMANDS_SOURCES)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), arg), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

// A value of the kind an argument rejection names, for finding the
// arguments a command requires.
std::optional<json> sample_of(const std::string& expected) {
  static const std::set<std::string> whole = {"u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64", "isize"};
  if (expected == "a string") return json("x");
  if (expected == "a boolean") return json(false);
  if (whole.contains(expected)) return json(1);
  if (expected == "f32" || expected == "f64") return json(1.0);
  if (expected == "a sequence") return json::array();
  if (expected == "a map" || expected.starts_with("struct ")) return json::object();
  return std::nullopt;
}

class HostileArgumentSweep : public testing::Test {
 protected:
  HostileArgumentSweep() {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_ / "data").string());
    env_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    env_.set("XDG_CACHE_HOME", (home_ / "cache").string());
    env_.set("XDG_RUNTIME_DIR", (home_ / "run").string());
    // No outside program can be found and started.
    env_.set("PATH", (home_ / "bin").string());
    // Relative paths a body writes land in the test's own folder.
    std::filesystem::current_path(home_.path());

    bind_app_commands(dispatcher_);
    bind_config_commands(dispatcher_, make_stand_in_settings_effects(app_), std::make_shared<service::Services>());
    bind_data_commands(dispatcher_);
    bind_window_commands(dispatcher_);
    bind_fillin_commands(dispatcher_);
    bind_log_commands(dispatcher_);
    bind_stats_commands(dispatcher_);
    bind_recording_status_commands(dispatcher_);
    bind_inline_search_commands(dispatcher_);
    bind_listener_commands(dispatcher_);
    bind_keyboard_commands(dispatcher_);
    bind_clipboard_commands(dispatcher_);
    bind_plugin_window_commands(dispatcher_);
    bind_code_commands(dispatcher_);
    bind_sync_account_commands(dispatcher_);
    bind_sync_webdav_commands(dispatcher_, {.safety_backup_dir = home_ / "data"});
    bind_sync_lane_commands(dispatcher_, {.safety_backup_dir = home_ / "data"});
    serve_commands(app_, dispatcher_);

    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(db_dir_.path().string(), options);
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    const auto root = db_->create_root_group().value();
    group_ = db_->create_group("G", root).value().key;
    tavrel_lib::service::manage_store(app_, db_);
    app_.manage(std::make_shared<AutoSyncStatus>());
    app_.manage(std::make_shared<LocalBackupStatus>());
    app_.manage(std::make_shared<tvl_sync::SyncLock>());
  }
  ~HostileArgumentSweep() override { std::filesystem::current_path(cwd_); }

  CommandResult call(const std::string& command, std::string payload, bool raw = false) {
    return dispatcher_.invoke_and_wait(
        {.command = command, .payload = std::move(payload), .raw_payload = raw, .window = "main", .webviews = {"main"}});
  }

  using Dump = std::vector<std::pair<std::string, std::string>>;
  Dump dump() const {
    auto all = db_->scan_prefix("");
    EXPECT_TRUE(all.has_value());
    return all.value_or(Dump{});
  }

  // The arguments `command` requires, in the order it reads them, each with
  // a value of its kind, found from the command's own rejections: a missing
  // key is given null, whose rejection names the kind.
  json required_arguments(const std::string& command) {
    static const std::regex rejection(R"(invalid args `([^`]*)` for command `[^`]*`: (.*))");
    static const std::regex kind(R"(invalid type: null, expected (.*))");
    json args = json::object();
    for (int step = 0; step < 32; ++step) {
      const auto answer = call(command, args.dump());
      std::smatch m;
      if (answer || !std::regex_match(answer.error(), m, rejection)) break;
      const std::string key = m[1];
      const std::string reason = m[2];
      std::smatch k;
      if (reason == "command " + command + " missing required key " + key) {
        args[key] = nullptr;
      } else if (args.contains(key) && args[key].is_null() && std::regex_match(reason, k, kind)) {
        const auto sample = sample_of(k[1]);
        if (!sample) break;
        args[key] = *sample;
      } else {
        break;
      }
    }
    for (auto it = args.begin(); it != args.end();) it = it->is_null() ? args.erase(it) : std::next(it);
    return args;
  }

  // A hot key's text is stored before the desktop is asked for it and stays
  // stored when the desktop refuses it, so that the next start tries again
  // and the settings page shows why: the settings record, and nothing else,
  // may then have changed. Arguments the command cannot read leave
  // everything as it was.
  static bool stored_before_refused(const std::string& command, const std::string& error, const Dump& before,
                                    const Dump& after) {
    return command.starts_with("set_") && command.ends_with("hotkey") && !error.starts_with("invalid args") &&
           difference(before, after) == " config_id_shared";
  }

  // Calls; a failure must leave the store as it was. An accepted call
  // that stored a huge value is undone, so that every later call does not
  // copy it twice.
  void expect_clean(const std::string& command, const std::string& payload, std::string_view what,
                    bool raw = false) {
    // A settings record an earlier call stored raw is migrated by the
    // store at its next reading, whichever command reads it: that write is
    // the store's, not this call's.
    (void)db_->get_config();
    const auto before = dump();
    const auto answer = call(command, payload, raw);
    const auto after = dump();
    if (answer) {
      ++accepted_;
      if (after != before) restore(before, after);
      return;
    }
    ++refused_;
    if (after != before) {
      if (!stored_before_refused(command, answer.error(), before, after)) {
        ADD_FAILURE() << command << " with " << what << " failed (" << answer.error().substr(0, 200)
                      << ") but changed:" << difference(before, after);
      }
      restore(before, after);
    }
  }

  static std::string difference(const Dump& before, const Dump& after) {
    std::string changed;
    std::map<std::string, std::string> was(before.begin(), before.end());
    for (const auto& [key, value] : after) {
      const auto it = was.find(key);
      if (it == was.end() || it->second != value) changed += " " + key;
      if (it != was.end()) was.erase(it);
    }
    for (const auto& [key, value] : was) changed += " -" + key;
    return changed;
  }

  void restore(const Dump& before, const Dump& after) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : after) bytes += value.size();
    if (bytes < 1024 * 1024) return;
    std::vector<tvl_db::KeyWrite> writes;
    for (const auto& [key, value] : after) writes.push_back({key, std::nullopt});
    for (const auto& [key, value] : before) writes.push_back({key, value});
    ASSERT_TRUE(db_->apply(writes).has_value());
  }

  tvl_testing::ScopedEnv env_;
  tvl_testing::TempDir home_;
  tvl_testing::TempDir db_dir_;
  std::filesystem::path cwd_ = std::filesystem::current_path();
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<tvl_db::Database> db_;
  std::string group_;
  std::size_t accepted_ = 0;
  std::size_t refused_ = 0;
};

// The sweep reaches each argument only through the arguments it finds.
TEST_F(HostileArgumentSweep, FindsTheArgumentsACommandRequires) {
  const std::map<std::string, std::set<std::string>> expected = {
      {"get_config", {}},
      {"get_group", {"key"}},
      {"move_group", {"key", "targetGroupKey"}},
      {"set_daily_goal", {"goal"}},
      {"set_webdav_config",
       {"enabled", "url", "username", "password", "backupPath", "includeClipboard", "clipboardFavoritesOnly"}},
      {"set_capture_config", {"config"}},
      {"set_trigger_keys", {"keys"}},
  };
  for (const auto& [command, keys] : expected) {
    std::set<std::string> found;
    const json args = required_arguments(command);
    for (const auto& [key, value] : args.items()) found.insert(key);
    EXPECT_EQ(found, keys) << command;
  }
}

TEST_F(HostileArgumentSweep, EveryCommandAnswersAndAFailedCallChangesNothing) {
  const auto values = hostile_values();
  const auto payloads = hostile_payloads();
  const auto names = argument_names();
  ASSERT_GT(names.size(), 50u);
  std::size_t swept = 0;
  for (const auto& spec : registry()) {
    const std::string command(spec.name);
    if (kLeftOut.contains(spec.name)) continue;
    SCOPED_TRACE(command);
    ++swept;
    for (const auto& p : payloads) expect_clean(command, p.text, p.what);
    expect_clean(command, "\x01\x02", "raw bytes", true);

    const json args = required_arguments(command);
    // Each required argument in turn, the others well formed.
    for (const auto& [key, sample] : args.items()) {
      for (const auto& v : values) {
        std::string payload = "{";
        for (const auto& [other, value] : args.items()) {
          if (payload.size() > 1) payload += ",";
          payload += json(other).dump() + ":" + (other == key ? v.text : value.dump());
        }
        payload += "}";
        expect_clean(command, payload, key + " = " + std::string(v.what));
      }
    }
    // Optional arguments are not found that way: every name any command
    // reads, beside the required ones, receives the same hostile value
    // (those that parse and are small: a copy for each name of the huge
    // ones would be gigabytes, and each argument meets them above).
    for (const auto& v : values) {
      if (v.text.size() > 4096 || v.what == "NaN" || v.what == "raw NUL") continue;
      std::string payload = args.dump();
      payload.pop_back();
      for (const auto& name : names) {
        if (args.contains(name)) continue;
        if (payload.size() > 1) payload += ",";
        payload += json(name).dump() + ":" + v.text;
      }
      payload += "}";
      expect_clean(command, payload, "every other name = " + std::string(v.what));
    }
  }
  EXPECT_EQ(swept, registry().size() - kLeftOut.size());
  // The sweep reached the bodies: some calls were accepted.
  EXPECT_GT(accepted_, 0u);
  EXPECT_GT(refused_, 0u);
}

// A page's typing on a real engine (the headless desktop): whatever the
// text, the executor types at most the bound and answers; what is past even
// the paste's bound is refused, naming it, with nothing sent.
TEST_F(HostileArgumentSweep, TypingStaysWithinItsBound) {
  keyboard::test::HeadlessDesktop desktop;
  auto engine = std::make_shared<keyboard::Engine>(app_, db_, desktop.platform());
  app_.manage(engine);
  const auto keys_sent = [&] {
    const auto sent = desktop.hook->simulated().size();
    desktop.hook->clear_simulated();
    return sent;
  };
  // At most a paste's keys (Control and V, down and up) per call.
  constexpr std::size_t kPasteKeys = 4;
  for (const std::size_t length : {std::size_t{1'000}, std::size_t{10'000}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(call("type_text", json{{"text", std::string(length, 'a')}}.dump()), "null");
    EXPECT_EQ(keys_sent(), kPasteKeys);
    EXPECT_EQ(call("expand_text", json{{"abbrLen", 3}, {"replacement", std::string(length, 'b')},
                                       {"useClipboard", false}}.dump()),
              "null");
    EXPECT_EQ(keys_sent(), 2 * 3 + kPasteKeys);
  }
  for (const auto& v : hostile_values()) {
    SCOPED_TRACE(v.what);
    (void)call("type_text", R"({"text":)" + v.text + "}");
    (void)call("expand_text", R"({"abbrLen":)" + v.text + R"(,"replacement":"x","useClipboard":true})");
    EXPECT_LE(keys_sent(), 2 * keyboard::input::kTypedCharsLimit + 2 * kPasteKeys);
  }
  const auto refused = call("type_text", json{{"text", std::string(10 * 1024 * 1024, 'a')}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("at most 1000000"), std::string::npos) << refused.error();
  const auto deleting = call("expand_text", R"({"abbrLen":18446744073709551615,"replacement":"","useClipboard":true})");
  ASSERT_FALSE(deleting);
  EXPECT_NE(deleting.error().find("at most 100"), std::string::npos) << deleting.error();
  EXPECT_EQ(keys_sent(), 0u);
  engine->shutdown();
}

// A stored shell snippet that leaves a process of its own session behind:
// once its run has answered, nothing of it is alive.
TEST_F(HostileArgumentSweep, ACodeRunLeavesNothingBehind) {
  const auto snippet = db_->create_snippet(group_, R"({"description":"escapes","public":false,"files":[]})");
  ASSERT_TRUE(snippet.has_value()) << snippet.error().text();
  const auto pid_file = home_ / "escaped";
  const std::string wait = "while [ ! -s '" + pid_file.string() + "' ]; do /bin/sleep 0.01; done";
  const std::string script = "/usr/bin/setsid /bin/sh -c 'echo $$ > \"" + pid_file.string() +
                             "\"; exec /bin/sleep 1000' >/dev/null 2>&1 </dev/null & " + wait + "; echo OK";
  const auto made = call("create_file", json{{"snippetKey", snippet->key},
                                             {"file", {{"filename", "escape.sh"}, {"content", script},
                                                       {"env", "shell"}, {"abbr", "esc"}}}}.dump());
  ASSERT_TRUE(made) << made.error();
  const std::string file_key = json::parse(*made).at("key");
  EXPECT_EQ(call("run_file", json{{"fileKey", file_key}}.dump()), R"("OK")");
  std::ifstream in(pid_file);
  pid_t escaped = 0;
  in >> escaped;
  ASSERT_GT(escaped, 0);
  const bool alive = ::kill(escaped, 0) == 0;
  EXPECT_FALSE(alive) << "the snippet's process " << escaped << " outlived its run";
  if (alive) ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace tavrel_lib::commands
