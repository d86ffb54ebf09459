#include "tavrel_lib/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/waits_until_released.h"

namespace tavrel_lib::commands {
namespace {

struct Counter {
  int value = 0;
};
struct NeverManaged {};

class DispatcherTest : public testing::Test {
 protected:
  DispatcherTest() : app_(shell::make_headless_backend(), tvl_runtime::global()), dispatcher_(app_) {}

  CommandResult call(const std::string& command, const std::string& payload,
                     bool raw = false, std::vector<std::string> webviews = {"main"}) {
    return dispatcher_.invoke_and_wait(
        {.command = command, .payload = payload, .raw_payload = raw, .window = "main", .webviews = webviews});
  }

  shell::App app_;
  Dispatcher dispatcher_;
};

TEST(Registry, HasEveryCommandOnceWithItsKind) {
  const auto all = registry();
  EXPECT_EQ(all.size(), 397u);
  std::size_t sync = 0;
  std::set<std::string_view> names;
  for (const auto& spec : all) {
    names.insert(spec.name);
    if (spec.kind == CommandKind::Sync) ++sync;
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(sync, 269u);
  EXPECT_EQ(names.size(), 397u);
}

TEST(Registry, LookUpIsExactAndCaseSensitive) {
  for (const char* name : {"get_config ", "GET_CONFIG", "Get_config", "get_conf", "get_configs", "", " get_config"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  ASSERT_NE(find_command("get_snippet"), nullptr);
  EXPECT_EQ(find_command("get_snippet")->name, "get_snippet");
  EXPECT_EQ(find_command("get_snippets")->name, "get_snippets");
  EXPECT_EQ(find_command("search_snippets")->kind, CommandKind::Async);
}

TEST_F(DispatcherTest, BindingRefusesUnknownNamesWrongKindsAndTwins) {
  EXPECT_EQ(dispatcher_.bind("no_such_command", CommandKind::Sync, [](CommandContext&) -> CommandResult { return "1"; }).error(),
            "command no_such_command is not in the registry");
  EXPECT_EQ(dispatcher_.bind("get_config", CommandKind::Async, [](CommandContext&) -> CommandResult { return "1"; }).error(),
            "command get_config is bound with the wrong kind");
  ASSERT_TRUE(dispatcher_.bind("get_config", CommandKind::Sync, [](CommandContext&) -> CommandResult { return "1"; }).has_value());
  EXPECT_EQ(dispatcher_.bind("get_config", CommandKind::Sync, [](CommandContext&) -> CommandResult { return "2"; }).error(),
            "command get_config is bound twice");
  EXPECT_EQ(dispatcher_.unbound().size(), 396u);
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndUnboundOnesSayNotImplemented) {
  bool answered = false;
  EXPECT_FALSE(dispatcher_.invoke({.command = "get_config "}, [&](CommandResult) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(call("get_config ", "{}").error(), "Command get_config  not found");
  EXPECT_EQ(call("get_group", "{}").error(), "command get_group is not implemented yet");
}

// One command with every kind of parameter, read in this order.
TEST_F(DispatcherTest, ArgumentRejectionTexts) {
  ASSERT_TRUE(bind_command(
                  dispatcher_, "get_group", CommandKind::Sync,
                  [](std::string key, std::optional<bool> flag, std::uint32_t limit) {
                    return key + "/" + (flag ? (*flag ? "t" : "f") : "none") + "/" + std::to_string(limit);
                  },
                  Arg<std::string>{"key"}, OptArg<bool>{"favoritesOnly"}, Arg<std::uint32_t>{"limit"})
                  .has_value());

  const auto inv = [](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `get_group`: " + reason;
  };
  const struct {
    std::string payload;
    bool raw;
    CommandResult expected;
  } cases[] = {
      {R"({"key":"g","limit":3})", false, R"("g/none/3")"},
      {R"({"key":"g","favoritesOnly":null,"limit":3,"extra":1})", false, R"("g/none/3")"},
      {R"({"key":"g","favoritesOnly":true,"limit":0})", false, R"("g/t/0")"},
      {R"({})", false, std::unexpected(inv("key", "command get_group missing required key key"))},
      {R"({"key":null})", false, std::unexpected(inv("key", "invalid type: null, expected a string"))},
      {R"({"key":"g","favoritesOnly":"true","limit":1})", false,
       std::unexpected(inv("favoritesOnly", "invalid type: string \"true\", expected a boolean"))},
      {R"({"key":"g","limit":1.5})", false,
       std::unexpected(inv("limit", "invalid type: floating point `1.5`, expected u32"))},
      {R"({"key":"g","limit":-1})", false,
       std::unexpected(inv("limit", "invalid value: integer `-1`, expected u32"))},
      // Two wrong arguments: only the first in order is reported.
      {R"({"key":1,"limit":"x"})", false, std::unexpected(inv("key", "invalid type: integer `1`, expected a string"))},
      // A payload that is not an object has no members.
      {R"(["g",3])", false, std::unexpected(inv("key", "command get_group missing required key key"))},
      {"raw bytes", true,
       std::unexpected(inv("key", "command get_group expected a value for key key but the IPC call used a bytes payload"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("get_group", c.payload, c.raw), c.expected) << c.payload;
  }
}

TEST_F(DispatcherTest, InjectedStateAndWindow) {
  ASSERT_TRUE(bind_command(
                  dispatcher_, "get_config", CommandKind::Sync,
                  [](std::shared_ptr<Counter> counter) { return ++counter->value; }, State<Counter>{"db"})
                  .has_value());
  ASSERT_TRUE(bind_command(
                  dispatcher_, "get_setup_status", CommandKind::Sync,
                  [](std::shared_ptr<NeverManaged>) { return true; }, State<NeverManaged>{"db"})
                  .has_value());
  ASSERT_TRUE(bind_command(
                  dispatcher_, "hide_search_window", CommandKind::Sync,
                  [](std::string window) { return window; }, WindowLabel{})
                  .has_value());

  // Only injected parameters: the payload is never looked at.
  EXPECT_EQ(call("get_config", "{}").error().rfind("state not managed for field `db` on command `get_config`", 0), 0u);
  app_.manage(std::make_shared<Counter>());
  for (const auto& payload : {std::string("{}"), std::string("[1]"), std::string("\"x\"")}) {
    EXPECT_TRUE(call("get_config", payload).has_value());
  }
  EXPECT_EQ(call("get_config", "bytes", true).value(), "4");
  EXPECT_EQ(call("get_setup_status", "{}").error().rfind("state not managed for field `db` on command `get_setup_status`", 0), 0u);

  EXPECT_EQ(call("hide_search_window", "{}").value(), R"("main")");
  EXPECT_EQ(call("hide_search_window", "{}", false, {"search_main", "search_plugin_content"}).error(),
            "the calling web view is not a window of its own");
}

TEST_F(DispatcherTest, AsyncCommandsAcceptAtOnceAndAnswerFromTheirTask) {
  ASSERT_TRUE(bind_command(
                  dispatcher_, "search_snippets", CommandKind::Async,
                  [](std::string keyword) -> std::expected<std::vector<std::string>, std::string> {
                    if (keyword == "bad") return std::unexpected(std::string("Regex error: bad"));
                    return std::vector<std::string>{keyword, keyword};
                  },
                  Arg<std::string>{"keyword"})
                  .has_value());
  std::promise<CommandResult> answer;
  EXPECT_TRUE(dispatcher_.invoke({.command = "search_snippets", .payload = "{}"},
                                 [&](CommandResult r) { answer.set_value(std::move(r)); }));
  EXPECT_EQ(answer.get_future().get().error(),
            "invalid args `keyword` for command `search_snippets`: command search_snippets missing required key keyword");
  EXPECT_EQ(call("search_snippets", R"({"keyword":"a"})").value(), R"(["a","a"])");
  EXPECT_EQ(call("search_snippets", R"({"keyword":"bad"})").error(), "Regex error: bad");
}

// A synchronous body bound as blocking leaves the calling (main) thread at
// once: the answer comes from the blocking pool once the body has finished.
TEST_F(DispatcherTest, BlockingBodiesLeaveTheCallingThreadAndAnswerOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id ran_on;
  ASSERT_TRUE(bind_blocking_command(
                  dispatcher_, "copy_snippet_files_to_clipboard", CommandKind::Sync,
                  [&](std::string key) {
                    released.wait();
                    ran_on = std::this_thread::get_id();
                    return key;
                  },
                  Arg<std::string>{"snippetKey"})
                  .has_value());
  std::promise<CommandResult> answer;
  int answers = 0;
  EXPECT_TRUE(dispatcher_.invoke({.command = "copy_snippet_files_to_clipboard", .payload = R"({"snippetKey":"s"})"},
                                 [&](CommandResult r) {
                                   ++answers;
                                   answer.set_value(std::move(r));
                                 }));
  // `invoke` returned while the body still waits.
  auto answered = answer.get_future();
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(answered.get().value(), R"("s")");
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(answers, 1);
  // Argument rejections come the same way, from the pool.
  EXPECT_EQ(call("copy_snippet_files_to_clipboard", "{}").error(),
            "invalid args `snippetKey` for command `copy_snippet_files_to_clipboard`: command "
            "copy_snippet_files_to_clipboard missing required key snippetKey");
}

// A synchronous body runs on the thread that calls, except on the running
// main loop (where a GTK page's call arrives): there it runs on a worker,
// and the loop keeps turning while the body works.
TEST_F(DispatcherTest, SyncBodiesRunOffTheMainLoop) {
  std::promise<void> release;
  std::shared_future<void> released;
  std::thread::id ran_on;
  ASSERT_TRUE(bind_command(dispatcher_, "get_config", CommandKind::Sync, [&] {
                ran_on = std::this_thread::get_id();
                if (released.valid()) released.wait();
                return std::string("c");
              }).has_value());

  // Off the loop: answered inside `invoke`, on the caller's thread.
  bool answered_inline = false;
  EXPECT_TRUE(dispatcher_.invoke({.command = "get_config", .payload = "{}"},
                                 [&](CommandResult r) { answered_inline = r.value_or("") == R"("c")"; }));
  EXPECT_TRUE(answered_inline);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  released = release.get_future().share();
  std::thread loop([this] { app_.run(); });
  std::promise<std::thread::id> loop_thread;
  std::promise<CommandResult> answer;
  app_.run_on_main_thread([&] {
    loop_thread.set_value(std::this_thread::get_id());
    dispatcher_.invoke({.command = "get_config", .payload = "{}"},
                       [&](CommandResult r) { answer.set_value(std::move(r)); });
  });
  // The body waits, yet the loop runs the next task.
  std::promise<void> turned;
  app_.run_on_main_thread([&] { turned.set_value(); });
  EXPECT_EQ(turned.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(answer.get_future().get().value_or(""), R"("c")");
  EXPECT_NE(ran_on, loop_thread.get_future().get());
  app_.exit(0);
  loop.join();
}

// A body bound for the main loop runs there as the call arrives, before
// the loop's next task: what the person did next (a hot key's work, queued
// behind the page's call) finds it done. Called from elsewhere it runs on
// a worker and answers from there.
TEST_F(DispatcherTest, MainLoopBodiesRunAsTheCallArrivesOnTheLoop) {
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  ASSERT_TRUE(bind_main_loop_command(dispatcher_, "hide_clipboard_window", CommandKind::Async, [&] {
                ran_on = std::this_thread::get_id();
                ran = true;
              }).has_value());

  std::thread loop([this] { app_.run(); });
  std::promise<std::thread::id> loop_thread;
  std::promise<bool> done_on_return;
  std::promise<CommandResult> answer;
  app_.run_on_main_thread([&] {
    loop_thread.set_value(std::this_thread::get_id());
    dispatcher_.invoke({.command = "hide_clipboard_window", .payload = "{}"},
                       [&](CommandResult r) { answer.set_value(std::move(r)); });
    done_on_return.set_value(ran.load());
  });
  EXPECT_TRUE(done_on_return.get_future().get());
  EXPECT_EQ(answer.get_future().get().value_or(""), "null");
  EXPECT_EQ(ran_on, loop_thread.get_future().get());

  ran = false;
  EXPECT_EQ(call("hide_clipboard_window", "{}").value_or(""), "null");
  EXPECT_TRUE(ran.load());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  app_.exit(0);
  loop.join();
}

// A dispatcher that goes while its tasks are on a runtime that outlives it
// (the program's, or a test's): it waits for the body that runs, and the
// call still queued answers without touching it.
TEST(DispatcherEnd, WaitsForTheBodyRunningAndRefusesTheCallsQueued) {
  tvl_runtime::Runtime runtime({.workers = 1, .blocking = 1});
  shell::App app(shell::make_headless_backend(), runtime);
  auto dispatcher = std::make_unique<Dispatcher>(app);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> bodies{0};
  ASSERT_TRUE(bind_command(
                  *dispatcher, "search_snippets", CommandKind::Async,
                  [&, suffix = std::string(" as kept by the handler")](std::string keyword) {
                    ++bodies;
                    started.set_value();
                    released.wait();
                    return std::vector<std::string>{keyword + suffix};
                  },
                  Arg<std::string>{"keyword"})
                  .has_value());
  std::promise<CommandResult> running_answer;
  std::promise<CommandResult> queued_answer;
  ASSERT_TRUE(dispatcher->invoke({.command = "search_snippets", .payload = R"({"keyword":"a"})"},
                                 [&](CommandResult r) { running_answer.set_value(std::move(r)); }));
  started.get_future().wait();
  // The only worker is busy: this one waits in the queue.
  ASSERT_TRUE(dispatcher->invoke({.command = "search_snippets", .payload = R"({"keyword":"b"})"},
                                 [&](CommandResult r) { queued_answer.set_value(std::move(r)); }));

  EXPECT_TRUE(tvl_testing::waits_until_released([&] { dispatcher.reset(); }, [&] { release.set_value(); }))
      << "the dispatcher went under the body it runs";

  EXPECT_EQ(running_answer.get_future().get(), R"(["a as kept by the handler"])");
  EXPECT_EQ(queued_answer.get_future().get(),
            CommandResult(std::unexpected("command search_snippets was not run: the program is closing")));
  EXPECT_EQ(bodies.load(), 1);
}

TEST_F(DispatcherTest, VoidBodiesAnswerNullAndThrowingBodiesStillAnswer) {
  int calls = 0;
  ASSERT_TRUE(bind_command(dispatcher_, "set_theme", CommandKind::Sync, [&] { ++calls; }).has_value());
  EXPECT_EQ(call("set_theme", "{}").value(), "null");
  ASSERT_TRUE(bind_command(dispatcher_, "set_language", CommandKind::Sync,
                           []() -> int { throw std::runtime_error("boom"); })
                  .has_value());
  EXPECT_EQ(call("set_language", "{}").error(), "command set_language failed: boom");
  EXPECT_EQ(calls, 1);
}

// The resident pages of the store's file mapped into this process, in KiB.
std::size_t store_pages_kib(const std::filesystem::path& dir) {
  return tvl_testing::resident_kib_of_mapped(dir / "data.mdb");
}

// A page that asks for large lists one after another (a group, then the
// next) reads the store again for each: its pages stay mapped between the
// answers, instead of being dropped after each and read back from the
// system by the next, and are handed back once the answers stop.
TEST_F(DispatcherTest, LargeAnswersHandTheStoreBackOnceTheyStop) {
  tvl_testing::TempDir dir;
  const std::shared_ptr<tvl_db::Database> db =
      tvl_db::Database::open(dir.path().string(), {.credentials = {.use_keyring = false}}).value();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(db->put("bulk_" + std::to_string(1000 + i), std::string(64 * 1024, 'x')));
  app_.manage(db);
  // Each answer reads every record and is as large as a list of thousands.
  ASSERT_TRUE(bind_command(dispatcher_, "set_theme", CommandKind::Sync, [&] {
                std::size_t read = 0;
                const auto records = db->scan_prefix("bulk_");
                for (const auto& [key, value] : records.value()) read += value.size();
                return std::string(read / 8, 'a');
              }).has_value());
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(call("set_theme", "{}").has_value());
    // The pause of a user moving on to the next list.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_GE(store_pages_kib(dir.path()), 1024u) << "round " << round;
  }
  EXPECT_TRUE(tvl_testing::eventually([&] { return store_pages_kib(dir.path()) < 256; },
                                      Dispatcher::kQuietBeforeHandBack * 4));
}

}  // namespace
}  // namespace tavrel_lib::commands
