// The clipboard-history and clipboard-settings commands through the
// dispatcher, over a real store in a temporary folder and a headless
// clipboard.
#include "tavrel_lib/commands/clipboard_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_calls.h"
#include "engine_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/commands/command_list.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using tvl_models::ClipboardItem;
using tvl_models::ClipboardItemType;
using namespace std::chrono_literals;

// Midnight, 1 June 2026, UTC: the store's clock in these tests.
constexpr std::chrono::seconds kNow{1'780'272'000};

std::shared_ptr<tvl_db::Database> open_store(const std::filesystem::path& dir) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  options.clock = [] { return tvl_models::TimePoint(kNow); };
  auto opened = tvl_db::Database::open(dir.string(), options);
  if (!opened) return nullptr;
  return std::shared_ptr<tvl_db::Database>(std::move(*opened));
}

// An entry made `age` before the store's now.
ClipboardItem entry(const std::string& id, std::chrono::seconds age, bool favorite = false,
                    ClipboardItemType type = ClipboardItemType::kText, std::string value = "") {
  ClipboardItem item = ClipboardItem::make(id, type, value.empty() ? "value of " + id : value);
  item.create_time = tvl_models::TimePoint(kNow - age);
  item.favorite = favorite;
  return item;
}

json item_json(const ClipboardItem& item) {
  return json::parse(item.serialize());
}

class ClipboardCommandsTest : public testing::Test, public test::CommandCalls {
 protected:
  // The calls go to `dispatcher_` once it is made.
  ClipboardCommandsTest() : CommandCalls(dispatcher_) {}

  void SetUp() override { open_at(dir_.path()); }

  void open_at(const std::filesystem::path& dir) {
    db_ = open_store(dir);
    ASSERT_NE(db_, nullptr);
    flushed_ = db_->on_flush([this] { ++flushes_; });
    ASSERT_TRUE(app_.manage(db_));
    bind_clipboard_commands(dispatcher_, {.board = [this](shell::App&) { return board_; }});
  }

  void insert(const ClipboardItem& item) {
    EXPECT_TRUE(ok("insert_clipboard_item", {{"item", item_json(item)}}).is_null()) << item.id;
  }
  // `n` text entries "common word <i>" written straight to the store in one
  // write, newest first e0, e1, ...; every second one (e0, e2, ...) a
  // favourite. The index is not rebuilt.
  void store_text_entries(int n) {
    std::vector<tvl_db::KeyWrite> writes;
    for (int i = 0; i < n; ++i) {
      ClipboardItem item = entry("e" + std::to_string(i), std::chrono::seconds(i), i % 2 == 0,
                                 ClipboardItemType::kText, "common word " + std::to_string(i));
      writes.push_back({std::string(tvl_models::kClipboardKeyPrefix) + item.id, item.serialize()});
    }
    ASSERT_TRUE(db_->apply(writes));
  }
  // The ids of an answered list of entries, in order.
  static std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.at("id"));
    return out;
  }
  std::uint64_t count(const json& args = json::object()) {
    return ok("get_clipboard_count", args).get<std::uint64_t>();
  }
  std::optional<std::string> clipboard_text() { return board_->read(pasteboard::kText)->text; }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  std::shared_ptr<tvl_db::Database> db_;
  std::atomic<int> flushes_{0};
  tvl_db::Subscription flushed_;
  std::shared_ptr<pasteboard::HeadlessPasteboard> board_ =
      std::make_shared<pasteboard::HeadlessPasteboard>();
};

// Three entries: an image, a favourite file list, a text; newest first
// t, f, i.
class HistoryPagingTest : public ClipboardCommandsTest {
 protected:
  void SetUp() override {
    ClipboardCommandsTest::SetUp();
    insert(entry("i", 3h, false, ClipboardItemType::kImage, "/pics/i.png"));
    insert(entry("f", 2h, true, ClipboardItemType::kFiles, "/docs/f.txt"));
    insert(entry("t", 1h));
  }
};

TEST_F(HistoryPagingTest, FiltersDefaultsAndRefusals) {
  const struct {
    const char* command;
    json args;
    std::vector<std::string> ids;  // the answer's entries, or
    const char* refused_key;       // the argument refused
  } cases[] = {
      {"get_clipboard_history", json::object(), {"t", "f", "i"}, nullptr},
      {"get_clipboard_history", {{"group", "Image"}}, {"t", "f", "i"}, nullptr},
      {"get_clipboard_history", {{"group", "all"}}, {"t", "f", "i"}, nullptr},
      {"get_clipboard_history", {{"group", "image"}}, {"i"}, nullptr},
      {"get_clipboard_history", {{"group", nullptr}, {"favoritesOnly", true}}, {"f"}, nullptr},
      {"get_clipboard_history", {{"limit", 0}, {"offset", 1}}, {"f", "i"}, nullptr},
      {"get_clipboard_history", {{"limit", 1}, {"offset", 1}}, {"f"}, nullptr},
      {"get_clipboard_history", {{"offset", 3}}, {}, nullptr},
      {"get_clipboard_history", {{"limit", -1}}, {}, "limit"},
      {"get_clipboard_history", {{"offset", "1"}}, {}, "offset"},
      {"search_clipboard_history", {{"query", "value"}}, {"t"}, nullptr},
      {"search_clipboard_history", json::object(), {}, "query"},
      {"search_clipboard_history", {{"query", nullptr}}, {}, "query"},
      {"search_clipboard_history", {{"query", "x"}, {"limit", -1}}, {}, "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    if (c.refused_key == nullptr) {
      EXPECT_EQ(ids(ok(c.command, c.args)), c.ids);
    } else {
      EXPECT_THAT(error(c.command, c.args),
                  StartsWith(std::string("invalid args `") + c.refused_key + "` for command `" +
                             c.command + "`: "));
    }
  }
}

TEST_F(HistoryPagingTest, CountsWithTheSameFilters) {
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(count({{"query", ""}}), 3u);
  EXPECT_EQ(count({{"group", "Image"}}), 3u);
  EXPECT_EQ(count({{"group", "files"}}), 1u);
  EXPECT_EQ(count({{"favoritesOnly", true}}), 1u);
  EXPECT_EQ(count({{"query", "value"}}), 1u);
  EXPECT_EQ(count({{"query", "value"}, {"group", "image"}}), 0u);
}

TEST_F(ClipboardCommandsTest, PagesHoldAHundredAndSearchesFiftyByDefault) {
  store_text_entries(120);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "index ready" : "scanning");
    if (indexed) {
      ASSERT_TRUE(db_->rebuild_clipboard_index());
    }
    const auto page = ok("get_clipboard_history");
    ASSERT_EQ(page.size(), 100u);
    EXPECT_EQ(page.front().at("id"), "e0");
    EXPECT_EQ(page.back().at("id"), "e99");
    const auto found = ok("search_clipboard_history", {{"query", "common"}});
    ASSERT_EQ(found.size(), 50u);
    EXPECT_EQ(found.back().at("id"), "e49");
  }
}

// Counting is exact however many entries match, with or without the index.
TEST_F(ClipboardCommandsTest, CountsMoreThanTenThousandMatches) {
  constexpr int kEntries = 10'050;
  store_text_entries(kEntries);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "index ready" : "scanning");
    if (indexed) {
      ASSERT_TRUE(db_->rebuild_clipboard_index());
    }
    EXPECT_EQ(count({{"query", "common"}}), static_cast<std::uint64_t>(kEntries));
    EXPECT_EQ(count({{"query", "common word"}, {"favoritesOnly", true}}),
              static_cast<std::uint64_t>(kEntries / 2));
    EXPECT_EQ(count(), static_cast<std::uint64_t>(kEntries));
  }
}

TEST_F(ClipboardCommandsTest, InsertStoresTheHashOfTheValueAndRefusesAnEntryWithoutTime) {
  json broken = item_json(entry("a", 1h));
  broken.erase("createTime");
  EXPECT_THAT(
      error("insert_clipboard_item", {{"item", broken}}),
      testing::AllOf(StartsWith("invalid args `item` for command `insert_clipboard_item`: "),
                     HasSubstr("createTime")));
  EXPECT_EQ(count(), 0u);

  json wrong = item_json(entry("a", 1h, false, ClipboardItemType::kText, "hello"));
  wrong["hash"] = "0000000000000000";
  EXPECT_TRUE(ok("insert_clipboard_item", {{"item", wrong}}).is_null());
  const auto found = ok("find_duplicate_clipboard", {{"value", "hello"}});
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found.at("id"), "a");
  EXPECT_EQ(found.at("hash"), tvl_models::clipboard::compute_hash("hello"));
  EXPECT_TRUE(ok("find_duplicate_clipboard", {{"value", "hello "}}).is_null());

  // The same id again replaces the entry.
  insert(entry("a", 0s, false, ClipboardItemType::kText, "second"));
  EXPECT_EQ(ids(ok("get_clipboard_history")), std::vector<std::string>{"a"});
  EXPECT_EQ(ok("get_clipboard_history")[0].at("value"), "second");
}

TEST_F(ClipboardCommandsTest, UpdateAndDeleteChangeOnlyWhatTheyName) {
  insert(entry("old", 2h, false, ClipboardItemType::kText, "before"));
  insert(entry("new", 1h));
  EXPECT_TRUE(ok("update_clipboard_item", {{"id", "nobody"}, {"favorite", true}}).is_null());
  EXPECT_TRUE(ok("delete_clipboard_item", {{"id", "nobody"}}).is_null());
  EXPECT_EQ(count(), 2u);
  EXPECT_THAT(error("update_clipboard_item", {{"favorite", true}}),
              StartsWith("invalid args `id` for command `update_clipboard_item`: "));

  EXPECT_TRUE(ok("update_clipboard_item",
                 {{"id", "old"}, {"updateTime", true}, {"value", "after"}, {"note", ""}})
                  .is_null());
  const auto page = ok("get_clipboard_history");
  EXPECT_EQ(ids(page), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(page[0].at("note"), "");
  EXPECT_EQ(page[0].at("search"), "before") << "the search text stays";
  EXPECT_TRUE(ok("find_duplicate_clipboard", {{"value", "before"}}).is_null());
  EXPECT_EQ(ok("find_duplicate_clipboard", {{"value", "after"}}).at("id"), "old");

  EXPECT_TRUE(ok("delete_clipboard_item", {{"id", "old"}}).is_null());
  EXPECT_EQ(ids(ok("get_clipboard_history")), std::vector<std::string>{"new"});
  EXPECT_TRUE(ok("find_duplicate_clipboard", {{"value", "after"}}).is_null());
}

TEST_F(ClipboardCommandsTest, CleanUpKeepsFavouritesAndFlushesOnce) {
  constexpr std::chrono::seconds kDay{86'400};
  const struct {
    const char* name;
    std::vector<ClipboardItem> entries;
    json args;
    std::uint32_t removed;
    std::vector<std::string> left;
  } cases[] = {
      {"no rule", {entry("a", 1h), entry("b", 400 * kDay)}, json::object(), 0, {"a", "b"}},
      {"by count",
       {entry("new", 1h), entry("mid", 2h), entry("fav", 3h, true)},
       {{"maxCount", 1}},
       1,
       {"new", "fav"}},
      {"by age",
       {entry("d29", 29 * kDay), entry("d31", 31 * kDay), entry("year", 365 * kDay, true)},
       {{"maxDays", 30}},
       1,
       {"d29", "year"}},
      {"both",
       {entry("a", 1h), entry("old", 40 * kDay), entry("b", 50 * kDay), entry("c", 60 * kDay)},
       {{"maxCount", 2}, {"maxDays", 30}},
       3,
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ok("clear_clipboard_history").is_number());
    for (const auto& e : c.entries) insert(e);
    const int flushes = flushes_.load();
    EXPECT_EQ(ok("cleanup_clipboard_history", c.args), c.removed);
    EXPECT_EQ(flushes_.load() - flushes, c.removed == 0 ? 0 : 1);
    EXPECT_EQ(ids(ok("get_clipboard_history")), c.left);
  }
  EXPECT_THAT(error("cleanup_clipboard_history", {{"maxCount", -1}}),
              StartsWith("invalid args `maxCount` for command `cleanup_clipboard_history`: "));
}

TEST_F(ClipboardCommandsTest, ClearAnswersHowManyThereWereInOneFlush) {
  for (int i = 0; i < 5; ++i) insert(entry("e" + std::to_string(i), std::chrono::seconds(i)));
  const int flushes = flushes_.load();
  EXPECT_EQ(ok("clear_clipboard_history"), 5);
  EXPECT_EQ(flushes_.load() - flushes, 1);
  EXPECT_EQ(ok("clear_clipboard_history"), 0);
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(ok("find_duplicate_clipboard", {{"value", "value of e1"}}).is_null());
}

// On a store that can take no more writes, a clean-up is refused with the
// system's words and every entry is still there, in the open store and
// after opening it again. A clear is all or nothing: the store may find the
// room for removing everything in pages it already has.
TEST_F(ClipboardCommandsTest, AFailingCleanUpLeavesEveryEntry) {
  constexpr std::size_t kEntries = 60;
  auto mounted = tvl_testing::SmallFileSystem::mount(std::size_t{1} << 20);
  if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
  const auto store_dir = (*mounted)->path() / "db";
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  Dispatcher dispatcher(app);
  bind_clipboard_commands(dispatcher);
  test::CommandCalls calls(dispatcher);
  std::size_t left = 0;
  {
    auto db = open_store(store_dir);
    ASSERT_NE(db, nullptr);
    app.manage(db);
    ASSERT_TRUE(db->rebuild_clipboard_index());
    // Long ids make every removal bigger than the slack a full file
    // system still has in the store's last page. Every other entry is old,
    // so the clean-up by age removes half of them: one that removes all is
    // a clear, which may fit.
    for (std::size_t i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(db->insert_clipboard_item(
          entry(std::to_string(i) + std::string(400, 'x'),
                std::chrono::seconds(static_cast<int>(i)) + (i % 2 == 0 ? 40 * 24h : 1h), false,
                ClipboardItemType::kText, "value " + std::to_string(i))));
    }
    (*mounted)->fill();
    const auto stored = [&] {
      return db->get_clipboard_history(0, 0, std::nullopt, false).value().size();
    };
    for (const json& args : {json{{"maxCount", 1}}, json{{"maxDays", 1}}}) {
      SCOPED_TRACE(args.dump());
      EXPECT_THAT(calls.error("cleanup_clipboard_history", args),
                  HasSubstr("No space left on device"));
      EXPECT_EQ(db->get_clipboard_count(std::nullopt, false, std::nullopt).value(), kEntries);
      EXPECT_EQ(stored(), kEntries);
      EXPECT_TRUE(db->find_duplicate_clipboard("value 7").value().has_value());
    }
    const auto cleared = calls.call("clear_clipboard_history");
    if (cleared) {
      EXPECT_EQ(*cleared, std::to_string(kEntries));
      EXPECT_EQ(stored(), 0u);
    } else {
      EXPECT_THAT(cleared.error(), HasSubstr("No space left on device"));
      EXPECT_EQ(stored(), kEntries);
    }
    left = stored();
  }
  (*mounted)->empty();
  auto reopened = open_store(store_dir);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->get_clipboard_history(0, 0, std::nullopt, false).value().size(), left);
}

TEST_F(ClipboardCommandsTest, APasteSessionGivesTheUsersClipboardBackOnlyWhileThePasteHoldsIt) {
  const auto wait_for_text = [this](const std::string& text) {
    for (int i = 0; i < 200 && clipboard_text() != text; ++i) std::this_thread::sleep_for(10ms);
    return clipboard_text();
  };
  // Without a saved copy nothing happens.
  ASSERT_TRUE(board_->write({.text = "mine"}));
  EXPECT_TRUE(ok("restore_clipboard_paste_session", {{"unexpected", 1}}).is_null());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(clipboard_text(), "mine");

  // Saved, replaced by the entry, pasted, given back about 180 ms later.
  EXPECT_TRUE(ok("begin_clipboard_paste_session").is_null());
  ASSERT_TRUE(board_->write({.text = "entry"}));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok("restore_clipboard_paste_session").is_null());
  EXPECT_EQ(clipboard_text(), "entry") << "the command does not wait for the write-back";
  EXPECT_EQ(wait_for_text("mine"), "mine");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 170ms);

  // A copy the user makes before the write-back is theirs.
  EXPECT_TRUE(ok("begin_clipboard_paste_session").is_null());
  ASSERT_TRUE(board_->write({.text = "entry"}));
  EXPECT_TRUE(ok("restore_clipboard_paste_session").is_null());
  ASSERT_TRUE(board_->write({.text = "copied meanwhile"}));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(clipboard_text(), "copied meanwhile");

  // The copy went with its restore: a second restore has nothing to give.
  EXPECT_TRUE(ok("restore_clipboard_paste_session").is_null());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(clipboard_text(), "copied meanwhile");
}

TEST_F(ClipboardCommandsTest, SettingsAreStoredAndAnnounced) {
  std::vector<std::string> announced;
  std::mutex mutex;
  app_.listen("clipboard-config-updated", [&](const shell::Event& event) {
    std::lock_guard lock(mutex);
    announced.push_back(event.payload);
  });
  const auto defaults = ok("get_clipboard_config");
  EXPECT_EQ(defaults.at("position"), "cursor");
  EXPECT_EQ(defaults.at("alwaysOnTop"), true);

  EXPECT_TRUE(ok("set_clipboard_config", {{"config", {{"position", "center"}, {"maxCount", 20}}}})
                  .is_null());
  EXPECT_EQ(ok("get_clipboard_config").at("position"), "center");
  EXPECT_EQ(ok("get_clipboard_config").at("maxCount"), 20);
  EXPECT_TRUE(ok("set_clipboard_config", {{"config", json::object()}}).is_null());
  EXPECT_EQ(ok("get_clipboard_config"), defaults);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(json::parse(announced[0]).at("position"), "center");
    EXPECT_EQ(json::parse(announced[1]), defaults);
  }
  EXPECT_THAT(error("set_clipboard_config", {{"config", {{"maxCount", "many"}}}}),
              StartsWith("invalid args `config` for command `set_clipboard_config`: "));
  EXPECT_EQ(announced.size(), 2u);

  EXPECT_THAT(error("set_clipboard_editing"),
              StartsWith("invalid args `editing` for command `set_clipboard_editing`: "));
  EXPECT_TRUE(ok("set_clipboard_editing", {{"editing", true}}).is_null());
  // Hiding a window never built builds none.
  EXPECT_TRUE(ok("hide_clipboard_window").is_null());
  EXPECT_FALSE(app_.window("clipboard").has_value());
}

TEST_F(ClipboardCommandsTest, EveryCommandOfTheHistoryAndItsSettingsIsBound) {
  std::ostringstream out;
  write_command_list(dispatcher_, out);
  for (const char* name :
       {"get_clipboard_history", "get_clipboard_count", "search_clipboard_history",
        "find_duplicate_clipboard", "insert_clipboard_item", "update_clipboard_item",
        "delete_clipboard_item", "cleanup_clipboard_history", "clear_clipboard_history",
        "begin_clipboard_paste_session", "restore_clipboard_paste_session", "get_clipboard_config",
        "set_clipboard_config", "hide_clipboard_window", "set_clipboard_editing", "paste_clipboard",
        "run_and_toggle_clipboard_window", "paste_then_return_to_clipboard_window"}) {
    EXPECT_THAT(out.str(), HasSubstr(std::string("\n") + name + " async bound\n")) << name;
  }
}

// `copy_snippet_files_to_clipboard` with the program's own effects: the
// snippet's files end up on the engine's clipboard as a file list.
TEST(SnippetFilesOnTheClipboard, TheFilesAreOnTheClipboardAsAFileList) {
  tvl_testing::TempDir store_dir;
  tvl_testing::TempDir runtime_dir;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  keyboard::test::HeadlessDesktop desktop;
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto db = keyboard::test::open_empty_store(store_dir.path());
  ASSERT_NE(db, nullptr);
  app.manage(db);
  Dispatcher dispatcher(app);
  bind_data_commands(dispatcher);

  const auto root = db->create_root_group().value();
  const auto group = db->create_group("G", root).value().key;
  const json files = {{{"filename", "a.txt"}, {"content", "A"}, {"env", "plain"}, {"abbr", ""}},
                      {{"filename", "dir/b.md"}, {"content", "B"}, {"env", "plain"}, {"abbr", ""}}};
  const auto snippet =
      db->create_snippet(group,
                         json{{"description", "s"}, {"files", files}, {"public", false}}.dump())
          .value();
  const auto copy = [&] {
    return dispatcher.invoke_and_wait({.command = "copy_snippet_files_to_clipboard",
                                       .payload = json{{"snippetKey", snippet.key}}.dump(),
                                       .window = "main",
                                       .webviews = {"main"}});
  };
  // Before the engine runs there is no clipboard to write to.
  ASSERT_TRUE(copy().has_value());
  EXPECT_TRUE(desktop.clipboard->read(pasteboard::kAll)->files.empty());

  auto engine = std::make_shared<keyboard::Engine>(app, db, desktop.platform());
  app.manage(engine);
  ASSERT_TRUE(copy().has_value());
  const auto held = desktop.clipboard->read(pasteboard::kFiles);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->files.size(), 2u);
  EXPECT_TRUE(held->files[0].ends_with("/a.txt")) << held->files[0];
  EXPECT_TRUE(held->files[1].ends_with("/dir/b.md")) << held->files[1];
  for (const auto& path : held->files) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  engine->shutdown();
}

}  // namespace
}  // namespace tavrel_lib::commands
