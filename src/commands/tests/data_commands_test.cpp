// The library data commands as a page calls them: through the dispatcher,
// with JSON arguments, against a real store in a temporary folder.

#include "tavrel_lib/commands/data_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "command_calls.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_db/database.h"
#include "tvl_sync/debounce.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvl_db::Database;

// Stands in for the npm, hot-key, clipboard and auto-sync parts and records
// what the commands asked of them.
struct RecordingEffects final : DataEffects {
  std::map<std::string, std::expected<std::optional<std::string>, std::string>> packages;
  std::set<std::string> failing_uninstalls;
  std::vector<std::string> lookups;
  std::vector<std::string> uninstalled;
  std::vector<std::vector<fs::path>> clipboard;
  int data_changes = 0;

  std::expected<std::optional<std::string>, std::string> find_npm_package(
      std::string_view key) override {
    lookups.emplace_back(key);
    auto it = packages.find(std::string(key));
    if (it == packages.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> uninstall_npm_package(tvl_db::Library&,
                                                         std::string_view package) override {
    if (failing_uninstalls.contains(std::string(package))) {
      return std::unexpected("npm uninstall failed: E404 " + std::string(package));
    }
    uninstalled.emplace_back(package);
    return {};
  }
  void set_clipboard_file_list(shell::App&, const std::vector<fs::path>& paths) override {
    clipboard.push_back(paths);
  }
  void notify_data_change() override { ++data_changes; }
  std::expected<fs::path, std::string> npm_plugin_dir() override { return plugin_dir; }

  std::expected<fs::path, std::string> plugin_dir = std::unexpected(std::string("no folder set"));
};

class DataCommandsTest : public testing::Test, public test::CommandCalls {
 protected:
  // The calls go to `dispatcher_` once it is made.
  DataCommandsTest() : CommandCalls(dispatcher_) {}

  void SetUp() override {
    // The export folder lives in the application's temporary directory.
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    options.clock = [this] {
      return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load()));
    };
    auto opened = Database::open(db_dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<Database>(std::move(*opened));
    flushed_ = db_->on_flush([this] { ++flushes_; });
    root_ = db_->create_root_group().value();
    tavrel_lib::service::manage_store(app_, db_);
    bind_data_commands(dispatcher_, effects_);
  }

  std::string add_group(const std::string& title, const std::string& parent) {
    return db_->create_group(title, parent).value().key;
  }

  // A snippet with one file per name (abbreviation and content from it).
  tvl_models::Snippet add_snippet(const std::string& group,
                                  const std::vector<std::string>& names = {"a.txt"}) {
    json files = json::array();
    for (const auto& name : names) {
      files.push_back(
          {{"filename", name}, {"content", "text of " + name}, {"env", "plain"}, {"abbr", ""}});
    }
    return db_
        ->create_snippet(group,
                         json{{"description", "s"}, {"files", files}, {"public", false}}.dump())
        .value();
  }

  // Every key and value of the store.
  std::vector<std::pair<std::string, std::string>> store() { return db_->scan_prefix("").value(); }

  void advance(std::chrono::seconds by) { clock_ns_ += std::chrono::nanoseconds(by).count(); }

  tvl_testing::TempDir db_dir_;
  tvl_testing::TempDir runtime_dir_;
  std::atomic<std::int64_t> clock_ns_{1714979289LL * 1000000000LL};
  std::shared_ptr<Database> db_;
  std::atomic<int> flushes_{0};
  tvl_db::Subscription flushed_;
  std::string root_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<RecordingEffects> effects_ = std::make_shared<RecordingEffects>();
};

// Every command that changes a library record refuses the shared namespace
// before it touches the store, even where the shared record exists and the
// change would otherwise succeed.
TEST_F(DataCommandsTest, SharedNamespaceIsReadOnly) {
  const std::string shared_group = "shared_group_id_S";
  const std::string shared_snippet = "shared_snippet_id_S_snippet_id_u";
  const std::string shared_file = "shared_file_id_S_file_id_v";
  tvl_models::Group copy{.key = shared_group, .title = "Shared", .children = {shared_snippet}};
  ASSERT_TRUE(db_->put(shared_group, copy.serialize()).has_value());
  tvl_models::Snippet shared_copy{
      .key = shared_snippet, .super_key = shared_group, .description = "x", .files = {shared_file}};
  ASSERT_TRUE(db_->put(shared_snippet, shared_copy.serialize()).has_value());
  tvl_models::File shared_f{.key = shared_file,
                            .super_key = shared_snippet,
                            .filename = "f",
                            .content = "c",
                            .env = "plain"};
  ASSERT_TRUE(db_->put(shared_file, shared_f.serialize()).has_value());
  const std::string group = add_group("G", root_);
  const auto snippet = add_snippet(group);
  const std::string file = snippet.files.at(0);
  json moved_file = json::parse(db_->get_file(file).value()->serialize());
  moved_file["superKey"] = shared_snippet;
  const json new_file = {{"filename", "n"}, {"content", "c"}, {"env", "plain"}, {"abbr", ""}};

  const struct {
    std::string command;
    json args;
  } cases[] = {
      {"create_group", {{"title", "T"}, {"superKey", shared_group}}},
      {"update_group_title", {{"key", shared_group}, {"title", "T"}}},
      {"update_group_description", {{"key", shared_group}, {"description", "D"}}},
      {"update_group_expand_when", {{"key", shared_group}, {"expandWhen", "any"}}},
      {"update_group_sync_enabled", {{"key", shared_group}, {"syncEnabled", false}}},
      {"update_group_trigger_keys", {{"key", shared_group}, {"triggerKeys", {"Tab"}}}},
      {"update_group_enable_trigger_key", {{"key", shared_group}, {"enableTriggerKey", true}}},
      {"update_group_prefix", {{"key", shared_snippet}, {"prefix", ";"}}},
      {"update_group_expand_in",
       {{"key", shared_file}, {"expandIn", {{"type", "*"}, {"value", json::array()}}}}},
      {"move_group", {{"key", group}, {"targetGroupKey", shared_group}}},
      {"delete_group", {{"key", shared_group}}},
      {"reorder_group_children", {{"groupKey", shared_group}, {"childrenKeys", json::array()}}},
      {"create_snippet",
       {{"rawSnippet", R"({"description":"d","files":[],"public":false})"},
        {"groupId", shared_group}}},
      {"copy_snippet", {{"key", shared_snippet}}},
      {"move_snippet", {{"key", snippet.key}, {"targetGroupKey", shared_group}}},
      {"move_snippet", {{"key", shared_snippet}, {"targetGroupKey", group}}},
      {"delete_snippet", {{"key", shared_snippet}}},
      {"update_snippet_description", {{"key", shared_snippet}, {"description", "D"}}},
      {"update_snippet_plugin_options", {{"key", shared_snippet}, {"pluginMode", true}}},
      {"create_file", {{"snippetKey", shared_snippet}, {"file", new_file}}},
      {"update_file", {{"key", file}, {"file", moved_file}}},
      {"delete_file_from_snippet", {{"snippetKey", snippet.key}, {"fileKey", shared_file}}},
      {"reorder_snippet_files", {{"snippetKey", shared_snippet}, {"fileKeys", {shared_file}}}},
      {"create_file_version",
       {{"input", {{"fileKey", shared_file}, {"content", "new"}, {"source", "manual"}}}}},
  };
  const auto before = store();
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), std::unexpected(std::string("shared_readonly")))
        << c.command;
  }
  EXPECT_EQ(store(), before);
  EXPECT_TRUE(effects_->lookups.empty());

  // The title of a shared group is the sharer's: refused like the rest.
  EXPECT_EQ(error("update_group_title", {{"key", shared_group}, {"title", "T"}}),
            "shared_readonly");
}

// The prefix and scope of a shared group are a local overlay kept in its
// state; both survive each other's change, and the state lists them.
TEST_F(DataCommandsTest, SharedGroupsTakePrefixAndScopeAsAnOverlay) {
  const std::string key = "shared_group_id_S";
  tvl_models::Group copy{.key = key, .title = "Shared", .prefix = "cloud"};
  ASSERT_TRUE(db_->put(key, copy.serialize()).has_value());
  tvl_models::SharedGroupState state{.group_id = "S",
                                     .title = "Shared",
                                     .abbr_prefix = "cloud",
                                     .server_version = 3,
                                     .my_level = "read"};
  ASSERT_TRUE(db_->put("shared_group_state:S", state.serialize()).has_value());
  EXPECT_EQ(ok("get_shared_group_states"), json::parse("[" + state.serialize() + "]"));

  int flushes = flushes_.load();
  const json group = ok("update_group_prefix", {{"key", key}, {"prefix", ";"}});
  EXPECT_EQ(group["key"], key);
  EXPECT_EQ(group["prefix"], ";");
  EXPECT_GT(flushes_.load(), flushes);
  const json scope = {{"type", "@"}, {"value", {"editor"}}};
  flushes = flushes_.load();
  EXPECT_EQ(ok("update_group_expand_in", {{"key", key}, {"expandIn", scope}})["expandIn"], scope);
  EXPECT_GT(flushes_.load(), flushes);

  const json states = ok("get_shared_group_states");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["overlayPrefix"], ";");
  EXPECT_EQ(states[0]["overlayExpandIn"], scope);
  EXPECT_EQ(states[0]["abbrPrefix"], "cloud");
  EXPECT_EQ(db_->get_group(key).value()->title, "Shared");

  // A shared group copy without its state, or no copy at all: null, and
  // nothing is stored.
  const auto before = store();
  EXPECT_TRUE(
      ok("update_group_prefix", {{"key", "shared_group_id_gone"}, {"prefix", ";"}}).is_null());
  tvl_models::Group orphan{.key = "shared_group_id_T", .title = "T"};
  ASSERT_TRUE(db_->put(orphan.key, orphan.serialize()).has_value());
  EXPECT_TRUE(ok("update_group_expand_in", {{"key", orphan.key}, {"expandIn", scope}}).is_null());
  EXPECT_EQ(db_->get_group(orphan.key).value()->expand_in, (tvl_models::ExpandIn{"*", {}}));

  // Ordinary groups still change in place.
  const std::string mine = add_group("Mine", root_);
  EXPECT_EQ(ok("update_group_prefix", {{"key", mine}, {"prefix", "!"}})["prefix"], "!");
  EXPECT_EQ(db_->get_group(mine).value()->prefix, "!");
}

TEST_F(DataCommandsTest, RawStoreCommandsRefuseSystemKeysAndFlushWrites) {
  const std::string forbidden = "Forbidden: system key access denied";
  for (const char* key : {"config_id_shared", "config_", "machine_id", "machine_id_extra", "sync_",
                          "sync_log_1", "shared_", "shared_group_state:1", "shared_group_id_S",
                          "daily_usage", "daily_usage_2024-05-06", "code_approved_",
                          "code_approved_file_id_x", "plugin_backend_approved_snippet_id_x"}) {
    ASSERT_TRUE(db_->put(key, "stored").has_value());
    EXPECT_EQ(error("db_get", {{"key", key}}), forbidden) << key;
    EXPECT_EQ(error("db_put", {{"key", key}, {"value", "changed"}}), forbidden) << key;
    EXPECT_EQ(error("db_delete", {{"key", key}}), forbidden) << key;
    EXPECT_EQ(db_->get(key).value(), "stored") << key;
  }
  // Keys that only look like system keys are open.
  for (const char* key :
       {"sync", "shared", "syncX_", "machine_i", "config", "daily_use", "snippet_id_x"}) {
    EXPECT_TRUE(ok("db_get", {{"key", key}}).is_null()) << key;
    const int flushes = flushes_.load();
    EXPECT_TRUE(ok("db_put", {{"key", key}, {"value", "{}"}}).is_null()) << key;
    EXPECT_GT(flushes_.load(), flushes) << key;
    EXPECT_EQ(ok("db_get", {{"key", key}}), "{}") << key;
    EXPECT_TRUE(ok("db_delete", {{"key", key}}).is_null()) << key;
    EXPECT_FALSE(db_->get(key).value().has_value()) << key;
  }
  EXPECT_TRUE(ok("db_delete", {{"key", "never_stored"}}).is_null());
}

TEST_F(DataCommandsTest, FileVersionLimitsAndDeduplication) {
  const auto snippet = add_snippet(root_);
  const std::string file = snippet.files.at(0);
  const auto save = [&](const std::string& content, const std::string& source) {
    return ok("create_file_version",
              {{"input", {{"fileKey", file}, {"content", content}, {"source", source}}}});
  };
  EXPECT_EQ(save("one", "manual")["content"], "one");
  EXPECT_TRUE(save("one", "manual").is_null());  // same content: nothing stored
  advance(std::chrono::seconds(5));
  EXPECT_EQ(save("two", "autosave")["content"], "two");
  advance(std::chrono::seconds(5));
  EXPECT_TRUE(save("three", "autosave").is_null());  // autosave after autosave within 15 s
  advance(std::chrono::seconds(20));
  EXPECT_EQ(save("four", "autosave")["content"], "four");
  EXPECT_EQ(
      error("create_file_version",
            {{"input", {{"fileKey", "file_id_gone"}, {"content", "x"}, {"source", "manual"}}}}),
      "Not found: File not found: file_id_gone");

  for (int i = 0; i < 40; ++i) {
    advance(std::chrono::seconds(1));
    save("v" + std::to_string(i), "manual");
  }
  const auto with_limit = [&](const json& limit) {
    return json{{"fileKey", file}, {"limit", limit}};
  };
  const auto count = [&](const json& args) { return ok("list_file_versions", args).size(); };
  EXPECT_EQ(count({{"fileKey", file}}), 30u);
  EXPECT_EQ(count(with_limit(nullptr)), 30u);
  EXPECT_EQ(count(with_limit(5)), 5u);
  EXPECT_EQ(count(with_limit(0)), 43u);    // all
  EXPECT_EQ(count(with_limit(500)), 43u);  // capped at 200, fewer stored
  EXPECT_EQ(ok("list_file_versions", with_limit(1))[0]["content"], "v39");
  EXPECT_EQ(error("list_file_versions", with_limit(-1)),
            "invalid args `limit` for command `list_file_versions`: invalid value: integer `-1`, "
            "expected u64");
}

// Stores `count` snippets under the root in one batch, each with a first
// file of `first` and a second small file.
void add_search_hits(Database& db, const std::string& root, int count, const std::string& first) {
  auto root_group = db.get_group(root).value().value();
  std::vector<tvl_db::KeyWrite> writes;
  for (int i = 0; i < count; ++i) {
    const std::string n = fmt::format("{:04}", i);
    tvl_models::Snippet s{.key = "snippet_id_" + n,
                          .super_key = root,
                          .description = "hit " + n,
                          .files = {"file_id_" + n + "a", "file_id_" + n + "b"}};
    for (const auto& [key, content] :
         {std::pair{s.files[0], first}, std::pair{s.files[1], std::string("second")}}) {
      tvl_models::File f{.key = key,
                         .super_key = s.key,
                         .filename = key + ".txt",
                         .content = content,
                         .env = "plain"};
      writes.push_back({key, f.serialize()});
    }
    writes.push_back({s.key, s.serialize()});
    root_group.children.push_back(s.key);
  }
  writes.push_back({root, root_group.serialize()});
  ASSERT_TRUE(db.apply(writes).has_value());
}

TEST_F(DataCommandsTest, SearchWithFilesKeepsPreviewsWithinTheBudget) {
  add_search_hits(*db_, root_, 300, std::string(1024, 'a'));
  const auto hits = ok("search_snippets_with_files", {{"keyword", "hit"}, {"filter", nullptr}});
  ASSERT_EQ(hits.size(), 300u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& files = hits[i]["files"];
    ASSERT_EQ(files.size(), 2u);
    // 192 previews of 1024 bytes fill the 196608-byte budget exactly.
    EXPECT_EQ(files[0]["content"].get<std::string>().size(), i < 192 ? 1024u : 0u) << i;
    EXPECT_EQ(files[1]["content"], "") << i;
    EXPECT_EQ(files[1]["filename"], hits[i]["snippet"]["files"][1].get<std::string>() + ".txt");
  }
  EXPECT_EQ(ok("search_snippets", {{"keyword", "hit 0007"}}).size(), 1u);
  EXPECT_EQ(error("search_snippets", {{"keyword", "x"}, {"filter", "regex"}})
                .rfind("invalid args `filter`", 0),
            0u);
}

// A page takes a whole library's hits in windows (the start list: every
// snippet, the empty search): put together, they are the whole answer,
// previews cut as in it (the budget runs out in the second window here).
TEST_F(DataCommandsTest, SearchWithFilesAnswersWindowsOfTheWholeAnswer) {
  add_search_hits(*db_, root_, 300, std::string(1024, 'a'));
  for (const std::string keyword : {"hit", ""}) {
    const auto whole =
        ok("search_snippets_with_files", {{"keyword", keyword}, {"filter", nullptr}});
    ASSERT_EQ(whole.size(), 300u);
    nlohmann::json joined = nlohmann::json::array();
    for (int offset = 0; offset < 300; offset += 120) {
      const auto piece =
          ok("search_snippets_with_files",
             {{"keyword", keyword}, {"filter", nullptr}, {"offset", offset}, {"limit", 120}});
      EXPECT_EQ(piece.size(), static_cast<std::size_t>(std::min(120, 300 - offset))) << offset;
      for (const auto& hit : piece) joined.push_back(hit);
    }
    EXPECT_EQ(joined, whole) << keyword;

    struct Case {
      nlohmann::json window;
      std::vector<std::size_t> places;  // in the whole answer
    };
    for (const auto& [window, places] : std::vector<Case>{
             {{{"offset", 298}}, {298, 299}},
             {{{"offset", 191}, {"limit", 2}}, {191, 192}},
             {{{"limit", 2}}, {0, 1}},
             {{{"offset", 299}, {"limit", 5}}, {299}},
             {{{"offset", 300}, {"limit", 5}}, {}},
             {{{"offset", 5000}}, {}},
             {{{"offset", 7}, {"limit", 0}}, {}},
         }) {
      nlohmann::json args = {{"keyword", keyword}, {"filter", nullptr}};
      args.update(window);
      nlohmann::json expected = nlohmann::json::array();
      for (const auto at : places) expected.push_back(whole[at]);
      EXPECT_EQ(ok("search_snippets_with_files", args), expected)
          << keyword << " " << window.dump();
    }
  }
  EXPECT_EQ(error("search_snippets_with_files", {{"keyword", "hit"}, {"offset", -1}}).rfind("invalid args `offset`", 0), 0u);
}

// Every window of the command's answer is that part of the store's whole
// answer cut by `trim_search_payload`, field for field: hits whose first
// file is a plug-in manifest, long or wide contents, several files, and
// every field of a file set, with the budget running out in the middle.
TEST_F(DataCommandsTest, SearchWithFilesAnswersTheStoresHitsCutToPreviews) {
  std::string wide;
  for (int i = 0; i < 1'100; ++i) wide += "\xE6\x96\x87";  // a 3-byte character
  auto root_group = db_->get_group(root_).value().value();
  std::vector<tvl_db::KeyWrite> writes;
  for (int i = 0; i < 240; ++i) {
    const std::string n = fmt::format("{:04}", i);
    tvl_models::Snippet s{.key = "snippet_id_" + n, .super_key = root_, .description = "hit " + n};
    const std::vector<std::pair<std::string, std::string>> files = {
        {i % 7 == 0 ? "plugin.json" : "first.txt",
         i % 3 == 0 ? wide : std::string(static_cast<std::size_t>(500 + 10 * i), 'a')},
        {i % 5 == 0 ? "plugin.meta.json" : "second.md", "second " + n},
        {"third.txt", "third"}};
    for (std::size_t f = 0; f < static_cast<std::size_t>(1 + i % 3); ++f) {
      const tvl_models::File file{.key = "file_id_" + n + std::to_string(f),
                                  .super_key = s.key,
                                  .filename = files[f].first,
                                  .type = "text",
                                  .language = "en",
                                  .size = std::to_string(files[f].second.size()),
                                  .content = files[f].second,
                                  .env = "plain",
                                  .abbr = "ab" + n,
                                  .abbr_match = "exact",
                                  .expand_in = tvl_models::ExpandIn{.type = "@", .value = {"app"}},
                                  .hotkey = "ctrl+" + n,
                                  .voice_alias = {"say " + n}};
      s.files.push_back(file.key);
      writes.push_back({file.key, file.serialize()});
    }
    writes.push_back({s.key, s.serialize()});
    root_group.children.push_back(s.key);
  }
  writes.push_back({root_, root_group.serialize()});
  ASSERT_TRUE(db_->apply(writes).has_value());

  for (const std::string keyword : {"hit", "", "hit 01"}) {
    auto whole = db_->search_snippets_with_files(keyword, std::nullopt).value();
    ASSERT_FALSE(whole.empty()) << keyword;
    trim_search_payload(whole);
    json cut = json::array();
    for (const auto& hit : whole) cut.push_back(json::parse(hit.serialize()));
    for (const auto& [offset, limit] : std::vector<std::pair<int, std::optional<int>>>{
             {0, std::nullopt}, {0, 50}, {50, 100}, {150, std::nullopt}, {7, 1}, {239, 5},
             {240, 5}}) {
      json args = {{"keyword", keyword}, {"filter", nullptr}, {"offset", offset}};
      if (limit) args["limit"] = *limit;
      const auto from = std::min<std::size_t>(static_cast<std::size_t>(offset), cut.size());
      const auto to = limit ? std::min(from + static_cast<std::size_t>(*limit), cut.size())
                            : cut.size();
      json expected = json::array();
      for (std::size_t i = from; i < to; ++i) expected.push_back(cut[i]);
      EXPECT_EQ(ok("search_snippets_with_files", args), expected)
          << keyword << " " << args.dump();
    }
  }
}

TEST(TrimSearchPayload, PreviewsManifestsAndCharacterBoundaries) {
  const auto hit = [](std::vector<std::pair<std::string, std::string>> files) {
    tvl_models::SnippetWithFiles h;
    for (auto& [name, content] : files) h.files.push_back({.filename = name, .content = content});
    return h;
  };
  std::string wide;
  for (int i = 0; i < 1030; ++i) wide += "\xE6\x96\x87";  // a 3-byte character
  std::vector<tvl_models::SnippetWithFiles> hits = {
      hit({{"a.txt", std::string(5000, 'x')}, {"b.txt", "gone"}}),
      hit({{"plugin.json", std::string(3000, '{')}, {"index.html", "emptied: not the first file"}}),
      hit({{"w.txt", wide}}),
      hit({{"plugin.meta.json", "{}"}}),
  };
  const auto totals = trim_search_payload(hits);
  EXPECT_EQ(hits[0].files[0].content, std::string(1024, 'x'));
  EXPECT_EQ(hits[0].files[1].content, "");
  EXPECT_EQ(hits[1].files[0].content.size(), 3000u);
  EXPECT_EQ(hits[1].files[1].content, "");
  EXPECT_EQ(hits[2].files[0].content, wide.substr(0, 3 * 1024));
  EXPECT_EQ(hits[3].files[0].content, "{}");
  EXPECT_EQ(totals.preview, 1024u + 3072u);
  EXPECT_EQ(totals.payload, 1024u + 3000u + 3072u + 2u);

  std::vector<tvl_models::SnippetWithFiles> none;
  EXPECT_EQ(trim_search_payload(none).payload, 0u);
}

// The per-file hot keys follow the trigger list, which every successful
// file change rebuilds (the store's hook refreshes them).
TEST_F(DataCommandsTest, SuccessfulFileChangesRebuildTheTriggerList) {
  const auto snippet = add_snippet(root_);
  const json input = {{"filename", "n.txt"}, {"content", "c"}, {"env", "plain"}, {"abbr", ";n"}};
  const auto made = ok("create_file", {{"snippetKey", snippet.key}, {"file", input}});
  EXPECT_TRUE(made["key"].get<std::string>().starts_with("file_id_"));
  EXPECT_EQ(made["superKey"], snippet.key);
  EXPECT_EQ(db_->get_triggers()->size(), 1u);  // the new abbreviation is in the list
  EXPECT_EQ(ok("get_triggers").size(), 1u);
  EXPECT_EQ(ok("reset_triggers")[0]["abbr"], ";n");

  json changed = made;
  changed["content"] = "changed";
  EXPECT_TRUE(ok("update_file", {{"key", made["key"]}, {"file", changed}}).is_null());
  EXPECT_EQ(db_->get_file(made["key"].get<std::string>()).value()->content, "changed");
  EXPECT_TRUE(
      ok("delete_file_from_snippet", {{"snippetKey", snippet.key}, {"fileKey", made["key"]}})
          .is_null());
  EXPECT_EQ(db_->get_triggers()->size(), 0u);

  // A failed store change registers nothing.
  EXPECT_EQ(error("create_file", {{"snippetKey", "snippet_id_gone"}, {"file", input}}),
            "Not found: Snippet not found: snippet_id_gone");
  EXPECT_EQ(db_->get_triggers()->size(), 0u);
}

TEST_F(DataCommandsTest, DeletingSnippetsRemovesTheirNpmPackagesFirst) {
  const auto plain = add_snippet(root_);
  const auto from_npm = add_snippet(root_);
  const auto broken = add_snippet(root_);
  effects_->packages[from_npm.key] = std::optional<std::string>("tvl-plugin-a");
  effects_->packages[broken.key] = std::optional<std::string>("tvl-plugin-b");
  effects_->failing_uninstalls.insert("tvl-plugin-b");

  // The package's uninstall deletes its snippet; the plain delete is not run.
  EXPECT_TRUE(ok("delete_snippet", {{"key", from_npm.key}}).is_null());
  EXPECT_EQ(effects_->uninstalled, std::vector<std::string>{"tvl-plugin-a"});
  EXPECT_TRUE(db_->get_snippet(from_npm.key).value().has_value());

  EXPECT_EQ(error("delete_snippet", {{"key", broken.key}}),
            "npm uninstall failed: E404 tvl-plugin-b");
  EXPECT_TRUE(db_->get_snippet(broken.key).value().has_value());

  // A package map that cannot be read counts as no package.
  effects_->packages[plain.key] = std::unexpected(std::string("bad map"));
  EXPECT_TRUE(ok("delete_snippet", {{"key", plain.key}}).is_null());
  EXPECT_FALSE(db_->get_snippet(plain.key).value().has_value());
}

TEST_F(DataCommandsTest, DeletingGroupsStopsAtTheFirstFailedUninstall) {
  const std::string group = add_group("G", root_);
  const auto first = add_snippet(group);  // walked before the child group
  const std::string child = add_group("C", group);
  const auto unreadable = add_snippet(child);
  const auto failing = add_snippet(child);
  effects_->packages[first.key] = std::optional<std::string>("pkg-first");
  effects_->packages[unreadable.key] = std::unexpected(std::string("bad map"));
  effects_->packages[failing.key] = std::optional<std::string>("pkg-failing");
  effects_->failing_uninstalls.insert("pkg-failing");

  EXPECT_EQ(error("delete_group", {{"key", group}}), "npm uninstall failed: E404 pkg-failing");
  EXPECT_EQ(effects_->uninstalled, std::vector<std::string>{"pkg-first"});
  EXPECT_TRUE(db_->get_group(group).value().has_value());

  effects_->failing_uninstalls.clear();
  EXPECT_TRUE(ok("delete_group", {{"key", group}}).is_null());
  EXPECT_FALSE(db_->get_group(group).value().has_value());
  EXPECT_FALSE(db_->get_group(child).value().has_value());
  EXPECT_EQ(effects_->lookups.size(), 6u);
}

// The list's rows carry the first file's abbreviation and one line of its
// text beside the snippet's own keys, through both commands that list them.
TEST_F(DataCommandsTest, ListedSnippetsCarryTheirAbbreviationAndAOneLinePreview) {
  const std::string long_line(5000, 'x');
  // 130 two-byte letters: cut at 120 characters, which is 240 bytes.
  std::string greek;
  for (int i = 0; i < 130; ++i) greek += "\u03b1";
  std::string image = "<p><img src=\"data:image/png;base64," + std::string(20000, 'A') + "\"></p><p>after</p>";
  struct Case {
    const char* name;
    std::string content;
    std::string env;
    std::string abbr;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {"plain", "\n  \r\n  Dear {clipboard},\r\nsecond line", "plain", ";dear", "Dear {clipboard},"},
      {"rich", "<h1>Hello <b>there</b></h1><p>second</p>", "rich", ";hi", "Hello there"},
      {"code", "#!/bin/sh\necho hi", "shell", "", "#!/bin/sh"},
      {"empty", "", "plain", ";e", ""},
      {"blank", " \n\t\n", "plain", "", ""},
      {"long first line", long_line + "\nnext", "plain", "", std::string(120, 'x')},
      {"multi-byte cut", greek, "plain", "", greek.substr(0, 240)},
      {"rich opening with an image past the part read", image, "rich", "", ""},
      // What the person gets: the fields by their names, no token's syntax.
      {"fill-in fields by their names", "Shall we meet on %filltext&name=day&default=Monday% at %fillmenu&name=place&options=a,b%?",
       "plain", ";meet", "Shall we meet on day at place?"},
      {"rich fill-in", "<p>Dear <b>%filltext&name=who%</b>,%c%</p>", "rich", "", "Dear who,"},
      {"keys and the cursor show nothing", "%clavier&key=tab%Hi%c%!", "plain", "", "Hi!"},
      {"a lone percent is text", "100% sure", "plain", "", "100% sure"},
  };
  const std::string group = add_group("G", root_);
  std::vector<std::string> keys;
  for (const auto& c : cases) {
    const json files = json::array(
        {{{"filename", "a"}, {"content", c.content}, {"env", c.env}, {"abbr", c.abbr}},
         {{"filename", "b"}, {"content", "other file"}, {"env", "plain"}, {"abbr", ";other"}}});
    keys.push_back(
        db_->create_snippet(group, json{{"description", c.name}, {"files", files}, {"public", false}}.dump())
            .value()
            .key);
  }
  const auto by_keys = ok("get_snippets_by_keys", {{"keys", keys}});
  const auto of_group = ok("get_group_all_snippets", {{"key", group}});
  ASSERT_EQ(by_keys.size(), cases.size());
  EXPECT_EQ(of_group, by_keys);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& row = by_keys[i];
    EXPECT_EQ(row["description"], cases[i].name);
    EXPECT_EQ(row["files"].size(), 2u);
    EXPECT_EQ(row["abbr"], cases[i].abbr);
    EXPECT_EQ(row["preview"], cases[i].preview);
  }

  // A snippet without files lists with neither.
  const auto bare = db_->create_snippet(group, json{{"description", "none"}, {"files", json::array()}, {"public", false}}.dump()).value();
  const auto none = ok("get_snippets_by_keys", {{"keys", {bare.key}}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["abbr"], "");
  EXPECT_EQ(none[0]["preview"], "");

  // In the group's list too, beside one whose first file is gone from the
  // store and one whose first file does not read; every other row keeps
  // its own.
  const auto one_file = [&](const char* name) {
    const json files = json::array({{{"filename", "a"}, {"content", name}, {"env", "plain"}, {"abbr", name}}});
    return db_->create_snippet(group, json{{"description", name}, {"files", files}, {"public", false}}.dump())
        .value();
  };
  ASSERT_TRUE(db_->remove_key(one_file("gone").files.front()));
  ASSERT_TRUE(db_->put(one_file("broken").files.front(), "{\"key\":1"));
  const auto last = one_file("last");
  std::map<std::string, json> rows;
  for (const auto& row : ok("get_group_all_snippets", {{"key", group}})) rows[row["description"].get<std::string>()] = row;
  ASSERT_EQ(rows.size(), cases.size() + 4);
  for (const char* without : {"none", "gone", "broken"}) {
    SCOPED_TRACE(without);
    EXPECT_EQ(rows[without]["abbr"], "");
    EXPECT_EQ(rows[without]["preview"], "");
  }
  EXPECT_EQ(rows["last"]["abbr"], "last");
  EXPECT_EQ(rows["last"]["preview"], "last");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows[c.name]["abbr"], c.abbr);
    EXPECT_EQ(rows[c.name]["preview"], c.preview);
  }
}

TEST_F(DataCommandsTest, ReadsForwardAndShapeTheirAnswers) {
  const std::string group = add_group("G", root_);
  const auto a = add_snippet(group, {"1.txt", "2.txt"});
  const auto b = add_snippet(group);

  EXPECT_TRUE(ok("get_group", {{"key", "group_id_gone"}}).is_null());
  EXPECT_EQ(ok("get_root_group")["key"], root_);
  EXPECT_EQ(ok("create_root_group"), root_);
  EXPECT_EQ(ok("get_groups").size(), 2u);
  EXPECT_EQ(ok("get_snippets").size(), 2u);
  EXPECT_EQ(ok("get_group_all_snippets", {{"key", group}}).size(), 2u);
  EXPECT_EQ(ok("get_files").size(), 3u);

  const auto by_keys = ok("get_snippets_by_keys", {{"keys", {b.key, "snippet_id_gone", a.key}}});
  ASSERT_EQ(by_keys.size(), 2u);
  EXPECT_EQ(by_keys[0]["key"], b.key);
  EXPECT_EQ(by_keys[1]["key"], a.key);

  const json keys = {a.files[1], "file_id_gone", a.files[0]};
  const auto full = ok("get_files_by_snippet", {{"fileKeys", keys}});
  const auto bare = ok("get_files_by_snippet", {{"fileKeys", keys}, {"omitContent", true}});
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0]["content"], "text of 2.txt");
  EXPECT_EQ(ok("get_files_by_snippet", {{"fileKeys", keys}, {"omitContent", false}}), full);
  json emptied = full;
  for (auto& f : emptied) f["content"] = "";
  EXPECT_EQ(bare, emptied);

  EXPECT_EQ(error("move_group", {{"key", root_}, {"targetGroupKey", group}}),
            "Invalid operation: Cannot move root group");
  EXPECT_TRUE(ok("move_group", {{"key", "group_id_gone"}, {"targetGroupKey", group}}).is_null());
  EXPECT_EQ(
      error("create_snippet", {{"rawSnippet", R"({"description":"d","files":[],"public":false})"},
                               {"groupId", "group_id_gone"}}),
      "Not found: Group not found: group_id_gone");
}

// The tree's first rows are the rows the whole library gives the tree, in
// its places: the root's order, depth first, only open groups entered, a
// group listed twice or below itself once, a damaged or missing group
// counted as a member that is no group, as the whole tree counts it.
TEST_F(DataCommandsTest, GroupTreeHeadIsTheTreesFirstRows) {
  const std::string a = add_group("A", root_);
  const std::string b = add_group("B", root_);
  add_group("C", root_);
  const std::string a1 = add_group("A1", a);
  add_group("A2", a);
  const std::string b1 = add_group("B1", b);
  add_snippet(a);
  add_snippet(a1);
  add_snippet(a1);
  const auto relist = [&](const std::string& key, const std::vector<std::string>& extra) {
    auto group = db_->get_group(key).value().value();
    group.children.insert(group.children.end(), extra.begin(), extra.end());
    ASSERT_TRUE(db_->put(key, group.serialize()).has_value());
  };
  ASSERT_TRUE(db_->put("group_id_bad", "{not a group").has_value());
  relist(root_, {"group_id_bad", b});
  relist(a, {"group_id_gone"});
  relist(b1, {b});

  struct Case {
    const char* name;
    std::vector<std::string> expanded;
    std::uint32_t count;
    // Each row as title@depth:snippets, with "+" when it has sub-groups.
    std::vector<std::string> rows;
    int expected;
  };
  const std::vector<Case> cases = {
      {"all closed", {}, 64, {"A@0:2+", "B@0:0+", "C@0:0"}, 3},
      {"two open", {a, b}, 64, {"A@0:2+", "A1@1:2", "A2@1:0", "B@0:0+", "B1@1:0+", "C@0:0"}, 6},
      {"a cycle entered",
       {a, b, b1},
       64,
       {"A@0:2+", "A1@1:2", "A2@1:0", "B@0:0+", "B1@1:0+", "C@0:0"},
       6},
      {"open keys of no group", {a1, "group_id_gone"}, 64, {"A@0:2+", "B@0:0+", "C@0:0"}, 3},
      // Cut short: the root's group keys after the last row shown are counted.
      {"cut at the top", {}, 2, {"A@0:2+", "B@0:0+"}, 5},
      {"cut inside a group", {a}, 2, {"A@0:2+", "A1@1:2"}, 6},
      {"no rows asked", {}, 0, {}, 5},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const json head =
        ok("get_group_tree_head", {{"expanded", test.expanded}, {"count", test.count}});
    EXPECT_EQ(head["root"]["key"], root_);
    EXPECT_EQ(head["root"]["children"], json::array());
    std::vector<std::string> rows;
    for (const auto& row : head["rows"]) {
      EXPECT_EQ(row["group"]["children"], json::array());
      rows.push_back(fmt::format("{}@{}:{}{}", row["group"]["title"].get<std::string>(),
                                 row["depth"].get<int>(), row["snippetCount"].get<int>(),
                                 row["hasSubgroups"].get<bool>() ? "+" : ""));
    }
    EXPECT_EQ(rows, test.rows);
    EXPECT_EQ(head["expected"], test.expected);
  }
  // The rows' groups are the groups the whole library answers, less their members.
  const json whole = ok("get_groups");
  const json head = ok("get_group_tree_head", {{"expanded", {a}}, {"count", 1}});
  json listed =
      *std::find_if(whole.begin(), whole.end(), [&](const json& g) { return g["key"] == a; });
  listed["children"] = json::array();
  EXPECT_EQ(head["rows"][0]["group"], listed);
}

TEST_F(DataCommandsTest, OptionalFieldSettersStoreNone) {
  const std::string group = add_group("G", root_);
  EXPECT_EQ(
      ok("update_group_trigger_keys", {{"key", group}, {"triggerKeys", {"Tab"}}})["triggerKeys"],
      json({"Tab"}));
  EXPECT_TRUE(ok("update_group_trigger_keys", {{"key", group}})["triggerKeys"].is_null());
  EXPECT_EQ(ok("update_group_enable_trigger_key",
               {{"key", group}, {"enableTriggerKey", true}})["enableNeedTriggerKey"],
            true);
  EXPECT_TRUE(ok("update_group_enable_trigger_key",
                 {{"key", group}, {"enableTriggerKey", nullptr}})["enableNeedTriggerKey"]
                  .is_null());
  EXPECT_TRUE(ok("update_group_title", {{"key", "group_id_gone"}, {"title", "T"}}).is_null());

  const auto snippet = add_snippet(group);
  ok("update_snippet_plugin_options",
     {{"key", snippet.key}, {"pluginMode", true}, {"pluginEntry", snippet.files[0]}});
  const auto cleared =
      ok("update_snippet_plugin_options", {{"key", snippet.key}, {"pluginMode", true}});
  EXPECT_TRUE(cleared["pluginEntry"].is_null());
}

TEST_F(DataCommandsTest, SharedGroupsAreOrderedByLowerCaseTitle) {
  // Store order is key order; equal titles keep it.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"shared_group_id_1", "beta"},         {"shared_group_id_2", "\xC3\xA4rger"},  // "ärger"
      {"shared_group_id_3", "Alpha"},        {"shared_group_id_4", "alpha"},
      {"shared_group_id_5", "\xC3\x84rger"},  // "Ärger": equal to "ärger" once lower-cased
  };
  for (const auto& [key, title] : stored) {
    ASSERT_TRUE(
        db_->put(key, tvl_models::Group{.key = key, .title = title}.serialize()).has_value());
  }
  std::vector<std::string> order;
  for (const auto& g : ok("get_shared_groups")) order.push_back(g["key"]);
  EXPECT_EQ(order,
            (std::vector<std::string>{"shared_group_id_3", "shared_group_id_4", "shared_group_id_1",
                                      "shared_group_id_2", "shared_group_id_5"}));
}

class ClipboardExportTest : public DataCommandsTest {
 protected:
  fs::path export_dir(const std::string& key) {
    return runtime_dir_ / "tavrel" / "snippet-clipboard-export" / key;
  }

  tvl_models::Snippet snippet_with(const std::vector<std::string>& names) {
    return add_snippet(root_, names);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ClipboardExportTest, WritesFilesAtTheirRelativePathsAndPutsThemOnTheClipboard) {
  const auto snippet = snippet_with({"a.txt", "./dir/b.txt", " c.md"});
  EXPECT_TRUE(ok("copy_snippet_files_to_clipboard", {{"snippetKey", snippet.key}}).is_null());
  const fs::path dir = fs::canonical(export_dir(snippet.key));
  ASSERT_EQ(effects_->clipboard.size(), 1u);
  EXPECT_EQ(effects_->clipboard[0],
            (std::vector<fs::path>{dir / "a.txt", dir / "dir" / "b.txt", dir / " c.md"}));
  EXPECT_EQ(read(dir / "a.txt"), "text of a.txt");
  EXPECT_EQ(read(dir / "dir" / "b.txt"), "text of ./dir/b.txt");

  // A second export overwrites; files of earlier exports stay.
  std::ofstream(dir / "old.txt") << "old";
  EXPECT_TRUE(ok("copy_snippet_files_to_clipboard", {{"snippetKey", snippet.key}}).is_null());
  EXPECT_TRUE(fs::exists(dir / "old.txt"));
  EXPECT_EQ(effects_->clipboard.size(), 2u);
}

TEST_F(ClipboardExportTest, RefusesBadNamesBeforeWritingAnything) {
  const struct {
    std::vector<std::string> names;
    std::string text;
  } cases[] = {
      {{"ok.txt", "../escape.txt"}, "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME"},
      {{"ok.txt", "dir/../../escape.txt"}, "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME"},
      {{"ok.txt", "/tmp/absolute.txt"}, "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME"},
      {{"ok.txt", "  /tmp/absolute.txt"}, "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME"},
      {{"ok.txt", " \t "}, "ERR_SNIPPET_COPY_FILES_MISSING_FILENAME"},
      {{"ok.txt", std::string("a\0b", 3)}, "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME"},
  };
  for (const auto& c : cases) {
    const auto snippet = snippet_with(c.names);
    EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", snippet.key}}), c.text)
        << c.names[1];
    EXPECT_FALSE(fs::exists(export_dir(snippet.key))) << c.names[1];
  }
  EXPECT_FALSE(fs::exists(runtime_dir_ / "tavrel" / "escape.txt"));
  EXPECT_TRUE(effects_->clipboard.empty());

  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", "snippet_id_gone"}}),
            "Snippet not found");
  tvl_models::Snippet empty{
      .key = "snippet_id_empty", .super_key = root_, .files = {"file_id_gone"}};
  ASSERT_TRUE(db_->put(empty.key, empty.serialize()).has_value());
  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", empty.key}}),
            "ERR_SNIPPET_COPY_FILES_NO_FILES");
}

// Links inside the export folder (left by anything of this user) never
// carry a write outside it, and a snippet key never names a folder outside.
TEST_F(ClipboardExportTest, NeverWritesThroughLinksOrOddKeysOutsideTheFolder) {
  tvl_testing::TempDir outside;
  const auto snippet = snippet_with({"link/evil.txt"});
  fs::create_directories(export_dir(snippet.key));
  fs::create_directory_symlink(outside.path(), export_dir(snippet.key) / "link");
  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", snippet.key}}),
            "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME");

  const auto second = snippet_with({"f.txt"});
  fs::create_directories(export_dir(second.key));
  std::ofstream(outside / "target.txt") << "keep";
  fs::create_symlink(outside / "target.txt", export_dir(second.key) / "f.txt");
  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", second.key}}),
            "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME");
  EXPECT_EQ(read(outside / "target.txt"), "keep");
  // A dangling link is not followed either.
  fs::remove(outside / "target.txt");
  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", second.key}})
                .rfind("write file failed: ", 0),
            0u);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // The raw store lets a page put a snippet under any ordinary key.
  const std::string odd = "snippet_id_/../../../odd";
  tvl_models::Snippet copy = db_->get_snippet(second.key).value().value();
  copy.key = odd;
  ASSERT_TRUE(db_->put(odd, copy.serialize()).has_value());
  EXPECT_EQ(error("copy_snippet_files_to_clipboard", {{"snippetKey", odd}}),
            "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME");
  EXPECT_TRUE(effects_->clipboard.empty());
}

TEST_F(DataCommandsTest, SyncStatusCommands) {
  EXPECT_EQ(error("get_auto_sync_status")
                .rfind("state not managed for field `state` on command `get_auto_sync_status`", 0),
            0u);
  auto auto_sync = std::make_shared<AutoSyncStatus>();
  auto backup = std::make_shared<LocalBackupStatus>();
  app_.manage(auto_sync);
  app_.manage(backup);
  EXPECT_EQ(ok("get_auto_sync_status"), false);
  auto_sync->running = true;
  EXPECT_EQ(ok("get_auto_sync_status"), true);
  EXPECT_EQ(ok("get_local_backup_status"), false);

  tvl_testing::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  EXPECT_EQ(ok("get_local_dir"), (data / "com.tavrel").string());
  EXPECT_FALSE(fs::exists(data / "com.tavrel"));
  ::unsetenv("XDG_DATA_HOME");

  EXPECT_TRUE(ok("notify_data_change").is_null());
  EXPECT_EQ(effects_->data_changes, 1);
}

// The program's own effects: a page's notice stamps the data-change clock
// they were given, the one the store's flushes stamp too.
TEST(DataCommandsProgramEffects, APageNoticeStampsTheDataChangeClock) {
  std::atomic<std::int64_t> now{1'800'000'000};
  const auto clock =
      std::make_shared<tvl_sync::debounce::DataChangeClock>([&] { return now.load(); });
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_data_commands(dispatcher, make_logging_data_effects(clock));
  test::CommandCalls calls(dispatcher);
  EXPECT_EQ(clock->secs_since_last_change(), tvl_sync::debounce::kNoChangeYet);
  EXPECT_TRUE(calls.ok("notify_data_change").is_null());
  EXPECT_EQ(clock->last_change(), 1'800'000'000u);
  now = 1'800'000'003;
  EXPECT_EQ(clock->secs_since_last_change(), 3u);
}

// Runs `command` as the shell does and notes the thread that answered.
std::pair<CommandResult, std::thread::id> call_noting_thread(Dispatcher& dispatcher,
                                                             const std::string& command,
                                                             const json& args) {
  std::promise<std::pair<CommandResult, std::thread::id>> answered;
  dispatcher.invoke(
      {.command = command, .payload = args.dump(), .window = "main", .webviews = {"main"}},
      [&](CommandResult r) {
        answered.set_value({std::move(r), std::this_thread::get_id()});
      });
  return answered.get_future().get();
}

TEST_F(DataCommandsTest, ImportBringsInABackupAndRebuildsTheTriggers) {
  const std::string group = add_group("G", root_);
  const json files = {{{"filename", "a"}, {"content", "A"}, {"env", "plain"}, {"abbr", ";a"}},
                      {{"filename", "b"}, {"content", "B"}, {"env", "plain"}, {"abbr", ";b"}}};
  ASSERT_TRUE(db_->create_snippet(
                     group, json{{"description", "s"}, {"files", files}, {"public", false}}.dump())
                  .has_value());
  const std::string document = db_->backup().value();
  ASSERT_EQ(ok("reset_triggers").size(), 2u);

  // Merge: every record again under a new key, off the main loop, flushed,
  // and the trigger list follows.
  int flushes = flushes_.load();
  auto [merged, thread] = call_noting_thread(dispatcher_, "import_data",
                                             {{"backupJson", document}, {"overwrite", false}});
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ(*merged, R"({"groups":1,"snippets":1,"files":2,"clipboardItems":0})");
  EXPECT_GT(flushes_.load(), flushes);
  EXPECT_EQ(ok("get_snippets").size(), 2u);
  EXPECT_EQ(ok("get_triggers").size(), 4u);

  // Overwrite: the library is the document's again.
  flushes = flushes_.load();
  EXPECT_EQ(ok("import_data", {{"backupJson", document}, {"overwrite", true}})["files"], 2);
  EXPECT_GT(flushes_.load(), flushes);
  EXPECT_EQ(ok("get_snippets").size(), 1u);
  EXPECT_EQ(ok("get_triggers").size(), 2u);

  // A document that does not read, or of another version, changes nothing.
  json other_version = json::parse(document);
  other_version["version"] = "9.9";
  const auto before = store();
  EXPECT_EQ(error("import_data", {{"backupJson", "{\"version\":"}, {"overwrite", true}})
                .rfind("Serialization error: ", 0),
            0u);
  EXPECT_EQ(error("import_data", {{"backupJson", other_version.dump()}, {"overwrite", true}}),
            "Invalid operation: Unsupported backup version: 9.9");
  EXPECT_EQ(error("import_data", {{"backupJson", document}}),
            "invalid args `overwrite` for command `import_data`: command import_data missing "
            "required key overwrite");
  EXPECT_EQ(store(), before);
}

TEST_F(DataCommandsTest, DeleteAllDataKeepsWhatIsNotLibraryAndClearsPluginsOnRequest) {
  const std::string group = add_group("G", root_);
  add_snippet(group);
  ASSERT_TRUE(db_->add_sync_log("sync", "success", "done", std::nullopt).has_value());
  tvl_models::Group shared{.key = "shared_group_id_S", .title = "Shared"};
  ASSERT_TRUE(db_->put(shared.key, shared.serialize()).has_value());
  tvl_testing::TempDir data;
  const fs::path plugins = data / "plugins-npm";
  fs::create_directories(plugins / "node_modules" / "pkg");
  std::ofstream(plugins / "node_modules" / "pkg" / "index.js") << "x";
  effects_->plugin_dir = plugins;

  const auto wiped = [&] {
    EXPECT_TRUE(ok("get_snippets").empty());
    EXPECT_TRUE(ok("get_triggers").empty());
    const json root = ok("get_root_group");
    EXPECT_EQ(ok("get_groups"), json::array({root}));  // only the fresh root
  };
  const int flushes = flushes_.load();
  auto [answer, thread] = call_noting_thread(dispatcher_, "delete_all_data", json::object());
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(answer, CommandResult("null"));
  EXPECT_GT(flushes_.load(), flushes);
  wiped();
  EXPECT_TRUE(fs::exists(plugins / "node_modules" / "pkg" / "index.js"));
  EXPECT_EQ(ok("get_sync_logs").size(), 1u);
  EXPECT_TRUE(db_->get(shared.key).value().has_value());

  EXPECT_TRUE(ok("delete_all_data", {{"clearPluginsNpm", nullptr}}).is_null());
  EXPECT_TRUE(fs::exists(plugins));
  EXPECT_TRUE(ok("delete_all_data", {{"clearPluginsNpm", true}}).is_null());
  EXPECT_FALSE(fs::exists(plugins));
  EXPECT_TRUE(fs::exists(data.path()));
  // No folder: nothing to remove.
  EXPECT_TRUE(ok("delete_all_data", {{"clearPluginsNpm", true}}).is_null());

  // The folder cannot be found: answered after the library is gone.
  add_snippet(db_->get_root_group().value()->key);
  effects_->plugin_dir = std::unexpected(std::string("App data dir not available"));
  EXPECT_EQ(error("delete_all_data", {{"clearPluginsNpm", true}}), "App data dir not available");
  wiped();
}

TEST_F(DataCommandsTest, SyncHistoryNewestFirstWithinTheLimit) {
  for (int i = 0; i < 60; ++i) {
    tvl_models::SyncLog entry{.id = fmt::format("sync_log_{:02}", i),
                              .timestamp = 1000 + i,
                              .action = "sync",
                              .status = "success",
                              .message = "m"};
    ASSERT_TRUE(db_->put(entry.id, entry.serialize()).has_value());
  }
  // Absent (first row) or null: 50.
  const struct {
    json args;
    std::size_t count;
  } cases[] = {{json::object(), 50},
               {{{"limit", nullptr}}, 50},
               {{{"limit", 0}}, 0},
               {{{"limit", 3}}, 3},
               {{{"limit", 500}}, 60}};
  for (const auto& c : cases) {
    const json logs = ok("get_sync_logs", c.args);
    ASSERT_EQ(logs.size(), c.count) << c.args.dump();
    if (c.count > 1) {
      EXPECT_EQ(logs[0]["id"], "sync_log_59") << c.args.dump();
      EXPECT_EQ(logs[1]["id"], "sync_log_58") << c.args.dump();
    }
  }
  for (const json& bad : {json(-1), json(1.5), json("3"), json(true)}) {
    EXPECT_EQ(error("get_sync_logs", {{"limit", bad}})
                  .rfind("invalid args `limit` for command `get_sync_logs`", 0),
              0u)
        << bad.dump();
  }

  // An entry the page records, with or without its counts.
  const json details = {
      {"created", 2}, {"updated", 1}, {"deleted", 0}, {"failed", 0}, {"conflicts", json::array()}};
  const json added =
      ok("add_sync_log",
         {{"action", "push"}, {"status", "success"}, {"message", "ok"}, {"details", details}});
  EXPECT_EQ(added["id"].get<std::string>().rfind("sync_log_", 0), 0u);
  EXPECT_EQ(added["details"], details);
  EXPECT_EQ(db_->get(added["id"].get<std::string>()).value().has_value(), true);
  EXPECT_TRUE(
      ok("add_sync_log", {{"action", "pull"}, {"status", "error"}, {"message", "x"}})["details"]
          .is_null());
  EXPECT_EQ(error("add_sync_log",
                  {{"action", "pull"}, {"status", "error"}, {"message", "x"}, {"details", "none"}})
                .rfind("invalid args `details` for command `add_sync_log`", 0),
            0u);
  json partial = details;
  partial.erase("conflicts");
  EXPECT_NE(error("add_sync_log",
                  {{"action", "pull"}, {"status", "error"}, {"message", "x"}, {"details", partial}})
                .find("missing field `conflicts`"),
            std::string::npos);

  EXPECT_TRUE(ok("clear_sync_logs").is_null());
  EXPECT_TRUE(ok("get_sync_logs").empty());
}

// A group of many snippets, long enough for its list to be written in
// several runs side by side: each row's first file holds `content`.
class LongGroupListTest : public DataCommandsTest {
 protected:
  static constexpr int kRows = 1600;

  void SetUp() override {
    DataCommandsTest::SetUp();
    group_ = add_group("Long", root_);
    tvl_models::Group long_group = db_->get_group(group_).value().value();
    std::vector<tvl_db::KeyWrite> writes;
    for (int n = 0; n < kRows; ++n) {
      const std::string key = "snippet_id_row" + std::to_string(n);
      tvl_models::Snippet row{.key = key, .super_key = group_, .description = "row " + std::to_string(n)};
      row.files = {file_key(n), file_key(n) + "_second"};
      writes.push_back({key, row.serialize()});
      writes.push_back({file_key(n), first_file(n, "text of row " + std::to_string(n)).serialize()});
      writes.push_back({file_key(n) + "_second", first_file(n, "second file").serialize()});
      long_group.children.push_back(key);
    }
    writes.push_back({group_, long_group.serialize()});
    ASSERT_TRUE(db_->apply(writes).has_value());
    children_ = long_group.children;
  }

  static std::string file_key(int n) { return "file_id_row" + std::to_string(n); }
  tvl_models::File first_file(int n, std::string content) const {
    return {.key = file_key(n), .super_key = "snippet_id_row" + std::to_string(n), .filename = "a.txt",
            .content = std::move(content), .env = "plain", .abbr = ";r" + std::to_string(n)};
  }
  // The key of the first file of the row at `numerator`/`denominator` of
  // the list, `step` rows on: 1/3 is the first row of a second third.
  std::string first_file_at(int numerator, int denominator, int step = 0) const {
    return file_key(kRows * numerator / denominator + step);
  }
  std::string answer(const std::string& command, const json& args) {
    auto text = call(command, args);
    return text ? *text : "error: " + text.error();
  }

  std::string group_;
  std::vector<std::string> children_;
};

// The group's list, written in runs, answers the bytes of the same rows
// read one by one (`get_snippets_by_keys`, one read on one thread), with
// rows whose first files are gone, are not UTF-8 or do not read at the
// runs' edges.
TEST_F(LongGroupListTest, ALongListAnswersAsItsRowsReadOneByOne) {
  const auto not_utf8 = [&](int n) {
    ASSERT_TRUE(db_->put(file_key(n), first_file(n, "caf\xE9 latin-1").serialize()).has_value());
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"as built", [] {}},
      {"first files gone at each run's edges",
       [&] {
         for (int part = 1; part < 4; ++part) {
           for (int denominator : {3, 4}) {
             if (part >= denominator) continue;
             ASSERT_TRUE(db_->remove_key(first_file_at(part, denominator, -1)).has_value());
             ASSERT_TRUE(db_->remove_key(first_file_at(part, denominator)).has_value());
           }
         }
         ASSERT_TRUE(db_->remove_key(file_key(0)).has_value());
         ASSERT_TRUE(db_->remove_key(file_key(kRows - 1)).has_value());
       }},
      {"texts not UTF-8 in two runs",
       [&] {
         not_utf8(kRows / 2 + 1);
         not_utf8(kRows * 5 / 6);
       }},
      {"first files that do not read in the first and the last run",
       [&] {
         ASSERT_TRUE(db_->put(file_key(7), "{\"key\":1").has_value());
         ASSERT_TRUE(db_->put(file_key(kRows - 7), "[1,").has_value());
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    const std::string want = answer("get_snippets_by_keys", {{"keys", children_}});
    ASSERT_TRUE(want.starts_with("[{")) << want.substr(0, 200);
    EXPECT_EQ(answer("get_group_all_snippets", {{"key", group_}}), want);
  }
}

// While another thread rewrites every row's first file again and again,
// each time in one write, each answer shows the files of one of those
// writes: no run of the list reads a later store than the others.
TEST_F(LongGroupListTest, AListWrittenWhileItsFilesAreRewrittenShowsOneStore) {
  const auto rewrite_all = [&](const std::string& version) {
    std::vector<tvl_db::KeyWrite> writes;
    for (int n = 0; n < kRows; ++n) writes.push_back({file_key(n), first_file(n, version).serialize()});
    return db_->apply(writes).has_value();
  };
  ASSERT_TRUE(rewrite_all("version 0"));
  std::atomic<bool> done{false};
  std::atomic<int> rewrites{0};
  std::thread rewriter([&] {
    while (!done && rewrite_all("version " + std::to_string(rewrites.load() + 1))) ++rewrites;
  });
  int answers = 0;
  int mixed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mixed == 0 && (answers < 24 || rewrites < 40) && std::chrono::steady_clock::now() < until) {
    const json rows = ok("get_group_all_snippets", {{"key", group_}});
    std::set<std::string> previews;
    for (const auto& row : rows) previews.insert(row["preview"].get<std::string>());
    if (previews.size() > 1) ++mixed;
    ++answers;
  }
  done = true;
  rewriter.join();
  EXPECT_EQ(mixed, 0) << "after " << answers << " answers and " << rewrites.load() << " rewrites";
}

}  // namespace
}  // namespace tavrel_lib::commands
