// The inline-search commands over a real store: the answer deletes exactly
// the typed search and inserts the chosen file through the executor,
// failures change nothing, and leaving hands the focus back.
#include "tavrel_lib/commands/inline_search_commands.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/headless_desktop.h"
#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "inline_search.h"
#include "listener.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using keyboard::listener::InlineSearchMode;
using keyboard::listener::ListenerState;
using keyboard::test::backspaces;
using keyboard::test::ctrl_v;
using keyboard::test::seq;

const desktop::Application kEditor{.pid = 4242, .name = "gedit", .id = "gedit"};
const desktop::Application kSelf{.pid = static_cast<std::int32_t>(::getpid()), .name = "tavrel", .id = "tavrel"};

class InlineSearchCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto store = keyboard::test::open_store_with_snippet(
        dir.path(), "greetings",
        R"({"filename":"signature","content":"Best regards, Ann","env":"plain","abbr":"sig"})");
    ASSERT_TRUE(store.db);
    db = store.db;
    engine_db = db;
    file_key = store.files.at(0);
    app.manage(db);

    workspace.set_running({kEditor});

    bind_inline_search_commands(
        dispatcher,
        {.leave = [this] { return keyboard::listener::leave_search(mode, listener); },
         .focus = &focus,
         .send_action = [this](keyboard::executor::ExecutorAction a) { sent.push_back(std::move(a)); },
         .engine_store = [this] { return engine_has_db ? EngineStore{engine_db, engine_db} : EngineStore{}; },
         .restore_focus = [this](shell::App&) { ++focus_restores; }});
  }

  // The user types `text` in their editor; the mode follows as the
  // listener would make it.
  void typed(std::u32string_view text) {
    std::string buffer;
    for (const char32_t c : text) buffer = listener.process_key_event(tvl_trigger::detector::char_event(c));
    mode.after_key(keyhook::HookKey(keyhook::Key::KeyX), buffer, {.app = &app});
  }

  CommandResult call(std::string_view command, std::string payload) {
    return dispatcher.invoke_and_wait({.command = std::string(command), .payload = std::move(payload)});
  }

  keyboard::test::LogLines test_log;
  tvl_testing::TempDir dir;
  std::shared_ptr<tvl_db::Database> db;
  // The store the engine matches against: the program's, unless a case
  // gives the engine another.
  std::shared_ptr<tvl_db::Database> engine_db;
  std::string file_key;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  desktop::HeadlessWorkspace workspace;
  focus::WindowFocus focus{workspace};
  ListenerState listener;
  InlineSearchMode mode{keyboard::test::quiet(
      {.show = [](const keyboard::listener::ListenerContext&, const windows::inline_search::ShowRequest&) {}})};
  std::vector<keyboard::executor::ExecutorAction> sent;
  bool engine_has_db = true;
  int focus_restores = 0;
};

TEST_F(InlineSearchCommandsTest, TheChosenFileReplacesExactlyTheTypedSearch) {
  typed(U"hi //caf\u00e9");
  ASSERT_TRUE(mode.active());
  EXPECT_TRUE(app.shortcuts().is_registered("Return"));
  EXPECT_EQ(call("execute_inline_search", R"({"fileKey":")" + file_key + R"("})"), "null");
  EXPECT_FALSE(mode.active());
  // Given back before the snippet is typed, which may press Return.
  EXPECT_FALSE(app.shortcuts().is_registered("Return"));
  EXPECT_EQ(listener.get_buffer(), "");
  EXPECT_EQ(focus_restores, 1);
  ASSERT_EQ(sent.size(), 1u);
  auto* action = std::get_if<keyboard::executor::action::InlineSearch>(&sent[0]);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->delete_count, 6u);  // "//café": 6 characters, 7 bytes
  EXPECT_EQ(action->file.key, file_key);
  EXPECT_EQ(action->file.content, "Best regards, Ann");

  // The executor puts the snippet on the clipboard, deletes the six
  // characters, then pastes it.
  keyboard::test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(pasteboard::Contents{.text = "user's"});
  EXPECT_TRUE(rig.executor.handle(sent[0]));
  EXPECT_EQ(rig.timeline.take(), seq("sleep 120", "clip Best regards, Ann", backspaces(6), "sleep 40", ctrl_v()));
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
}

TEST_F(InlineSearchCommandsTest, AnAnswerAfterTheSearchWasLeftDeletesNothingButStillInserts) {
  typed(U"hello world //x");
  ASSERT_EQ(mode.prefix_pos(), 12u);
  listener.clear_buffer();
  typed(U"hi");
  EXPECT_EQ(call("execute_inline_search", R"({"fileKey":")" + file_key + R"("})"), "null");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<keyboard::executor::action::InlineSearch>(sent[0]).delete_count, 0u);
}

TEST_F(InlineSearchCommandsTest, FailuresLeaveTheSearchAsItWas) {
  typed(U"x //si");
  const struct {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"fileKey":"file_id_missing"})", "File not found"},
      {R"({})", ""},  // the argument's own error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto answer = call("execute_inline_search", c.payload);
    ASSERT_FALSE(answer);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_TRUE(mode.active());
    EXPECT_TRUE(mode.keys_held());
    EXPECT_EQ(listener.get_buffer(), "x //si");
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(focus_restores, 0);
}

TEST_F(InlineSearchCommandsTest, LeavingHidesThePanelAndHandsTheFocusBack) {
  workspace.set_foreground(kEditor);
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "si", .candidates = {}});
  workspace.set_foreground(kSelf);
  typed(U"x //si");
  ASSERT_TRUE(app.shortcuts().is_registered("Escape"));
  EXPECT_EQ(call("exit_inline_search", "{}"), "null");
  EXPECT_FALSE(mode.active());
  EXPECT_FALSE(app.shortcuts().is_registered("Escape"));
  EXPECT_EQ(mode.prefix_pos(), 2u);
  EXPECT_EQ(listener.get_buffer(), "");
  // The hand-back runs on the main loop.
  app.run_on_main_thread([this] { app.exit(0); });
  app.run();
  EXPECT_FALSE((*app.window("inline_search"))->is_visible());
  EXPECT_EQ(workspace.activations(), std::vector<std::int32_t>{kEditor.pid});
  EXPECT_TRUE(sent.empty());
}

TEST_F(InlineSearchCommandsTest, CandidatesComeFromTheEnginesLibraryWithoutShowingAnything) {
  EXPECT_EQ(call("update_inline_search_candidates", R"({"keyword":"SIG"})"),
            R"([{"fileKey":")" + file_key +
                R"(","abbrPrefix":"sig","filename":"signature","contentPreview":"Best regards, Ann","env":"plain"}])");
  EXPECT_EQ(call("update_inline_search_candidates", R"({"keyword":"nothing"})"), "[]");
  engine_has_db = false;
  EXPECT_EQ(call("update_inline_search_candidates", R"({"keyword":"sig"})"), "[]");
  EXPECT_FALSE(app.window("inline_search"));
}

// The candidates are read from the engine's store, by both of its parts:
// its library for what matches a keyword, its usage statistics for the
// empty keyword's order, each of that store and not of the program's.
TEST_F(InlineSearchCommandsTest, CandidatesAreTheEnginesLibraryRankedByItsOwnUsage) {
  tvl_testing::TempDir engine_dir;
  auto engines = keyboard::test::open_store_with_snippet(
      engine_dir.path(), "notes",
      R"({"filename":"alpha","content":"first note","env":"plain","abbr":"al"},)"
      R"({"filename":"beta","content":"second note","env":"plain","abbr":"be"})");
  ASSERT_TRUE(engines.db);
  ASSERT_EQ(engines.files.size(), 2u);
  engine_db = engines.db;
  ASSERT_TRUE(engine_db->put(stats::kStatsKey, R"({"snippet_usage":{"be":5}})"));
  // The program's own counts would put the other first.
  ASSERT_TRUE(db->put(stats::kStatsKey, R"({"snippet_usage":{"al":9}})"));
  const auto candidate = [&](std::size_t file, std::string_view name, std::string_view content) {
    return fmt::format(R"({{"fileKey":"{}","abbrPrefix":"{}","filename":"{}","contentPreview":"{}","env":"plain"}})",
                       engines.files.at(file), name.substr(0, 2), name, content);
  };
  const std::string alpha = candidate(0, "alpha", "first note");
  const std::string beta = candidate(1, "beta", "second note");
  const struct {
    const char* keyword;
    std::string answer;
  } cases[] = {
      {"", "[" + beta + "," + alpha + "]"},
      {"note", "[" + alpha + "," + beta + "]"},
      {"BE", "[" + beta + "]"},
      {"sig", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    const auto answer = call("update_inline_search_candidates", fmt::format(R"({{"keyword":"{}"}})", c.keyword));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(InlineSearchCommandsTest, PanelPageReadyTakesTheKeptRequest) {
  windows::inline_search::show_inline_search(app, &focus, {.keyword = "k", .candidates = {}});
  EXPECT_EQ(call("inline_search_ready", "{}"), "null");
  auto window = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.window("inline_search"));
  ASSERT_EQ(window->events().size(), 2u);
  EXPECT_EQ(window->events()[1].payload, R"({"keyword":"k","candidates":[]})");
}

}  // namespace
}  // namespace tavrel_lib::commands
