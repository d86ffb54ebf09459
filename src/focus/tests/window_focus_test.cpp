#include "tavrel_lib/focus/focus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/headless_desktop.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;

const std::int32_t kSelf = static_cast<std::int32_t>(::getpid());
const desktop::Application kEditor{.pid = 4242, .name = "gedit", .id = "gedit", .path = "/usr/bin/gedit"};
const desktop::Application kTerminal{.pid = 777, .name = "xterm", .id = "XTerm"};
const desktop::Application kNotes{.pid = 5150, .name = "Tavrel-Notes", .id = "tavrel-notes",
                                  .path = "/opt/TAVREL Tools/tavrel-notes"};

// A workspace that counts how often the foreground is asked, and lets a
// test run something at each question.
class CountingWorkspace : public desktop::HeadlessWorkspace {
 public:
  std::optional<desktop::Application> foreground() override {
    ++questions;
    if (on_question) on_question(questions);
    return HeadlessWorkspace::foreground();
  }
  int questions = 0;
  std::function<void(int)> on_question;
};

// Time that moves only when the code under test sleeps.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  focus::FocusClock clock() {
    return focus::FocusClock{.now = [this] { return now; },
                              .sleep = [this](std::chrono::milliseconds d) {
                                sleeps.push_back(d);
                                now += d;
                              }};
  }
};

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override { workspace_.set_running({kEditor, kTerminal, kNotes}); }
  CountingWorkspace workspace_;
  FakeTime time_;
  focus::WindowFocus focus_{workspace_, time_.clock()};
};

TEST_F(FocusTest, OwnWindowsAreRecognisedByProcessIdOnly) {
  struct Case {
    const char* name;
    focus::ActiveWindow window;
    bool own;
  };
  const Case cases[] = {
      {"this process, whatever its name", {.name = "gedit", .pid = kSelf}, true},
      {"a foreign application named after the product", {.name = "Tavrel Notes", .pid = 5150}, false},
      {"the product's name in the path", {.name = "x", .exec_name = "tavrel", .path = "/opt/TAVREL/tavrel", .pid = 9},
       false},
      {"the empty record", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focus::is_self_window(c.window), c.own);
  }

  workspace_.set_foreground(desktop::Application{.pid = kSelf, .name = "Tavrel", .path = "/usr/bin/tavrel"});
  EXPECT_TRUE(focus::is_self_active(workspace_));
  EXPECT_FALSE(focus::get_active_window_excluding_self(workspace_).has_value());
  EXPECT_TRUE(focus::is_self_focused(workspace_));

  workspace_.set_foreground(kNotes);
  const auto notes = focus::get_active_window_excluding_self(workspace_);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(*notes, (focus::ActiveWindow{.name = "Tavrel-Notes", .exec_name = "tavrel-notes",
                                                     .path = "/opt/TAVREL Tools/tavrel-notes", .pid = 5150}));
  EXPECT_FALSE(focus::is_self_active(workspace_));
  EXPECT_TRUE(focus::is_pid_active(workspace_, 5150));

  workspace_.set_foreground(std::nullopt);
  EXPECT_FALSE(focus::get_active_window(workspace_).has_value());
  EXPECT_FALSE(focus::is_pid_active(workspace_, 0));
  EXPECT_FALSE(focus::is_self_active(workspace_));
}

TEST_F(FocusTest, SavesOtherApplicationsButNeverItsOwnWindows) {
  struct Case {
    const char* name;
    std::optional<desktop::Application> front;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"another application", kEditor, kEditor.pid},
      {"own process keeps the record", desktop::Application{.pid = kSelf, .name = "x"}, kEditor.pid},
      {"own process again keeps it", desktop::Application{.pid = kSelf, .name = "tavrel"}, kEditor.pid},
      {"nothing in front keeps the record", std::nullopt, kEditor.pid},
      {"no process id keeps the record", desktop::Application{.pid = 0, .name = "x"}, kEditor.pid},
      {"a foreign application named after the product is saved", kNotes, kNotes.pid},
      {"a later application replaces it", kTerminal, kTerminal.pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_foreground(c.front);
    focus_.save_last_window_pid();
    EXPECT_EQ(focus_.get_last_window_pid(), c.expected);
  }
}

TEST_F(FocusTest, RestoreBringsTheSavedApplicationBackAndKeepsTheRecord) {
  workspace_.set_foreground(kEditor);
  focus_.save_last_window_pid();
  workspace_.set_foreground(desktop::Application{.pid = kSelf, .name = "tavrel"});

  EXPECT_TRUE(focus_.restore_last_window_and_wait(1000ms));
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);
  workspace_.set_foreground(kTerminal);
  EXPECT_TRUE(focus_.restore_last_window_and_wait(1000ms)) << "the record is not used up";
  EXPECT_EQ(workspace_.activations(), (std::vector<std::int32_t>{kEditor.pid, kEditor.pid}));
}

TEST_F(FocusTest, WaitForFocusCountsTimeFromItsFirstQuestion) {
  struct Case {
    const char* name;
    std::int32_t pid;
    std::chrono::milliseconds limit;
    int focused_at_question;  // 0: never
    bool answer;
    int questions;
  };
  const Case cases[] = {
      {"the id 0 asks nothing", 0, 1000ms, 1, false, 0},
      {"a limit of 0 asks nothing", kEditor.pid, 0ms, 1, false, 0},
      {"already in front: the first question", kEditor.pid, 800ms, 1, true, 1},
      {"in front at the fourth question, 60 ms on", kEditor.pid, 800ms, 4, true, 4},
      {"never in front: a question each 20 ms up to the limit", kEditor.pid, 100ms, 0, false, 5},
      {"in front only after the limit", kEditor.pid, 40ms, 3, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_foreground(kTerminal);
    workspace_.questions = 0;
    workspace_.on_question = [&](int n) {
      if (n == c.focused_at_question) workspace_.set_foreground(kEditor);
    };
    time_.sleeps.clear();
    EXPECT_EQ(focus_.wait_for_window_focus(c.pid, c.limit), c.answer);
    EXPECT_EQ(workspace_.questions, c.questions);
    for (const auto sleep : time_.sleeps) EXPECT_EQ(sleep, 20ms);
  }
}

TEST_F(FocusTest, NothingSavedActivatesNothing) {
  EXPECT_FALSE(focus_.restore_last_window_and_wait(1000ms));
  focus_.restore_last_window(0);
  EXPECT_TRUE(workspace_.activations().empty());
}

TEST_F(FocusTest, ActivationRunsOnTheMainThreadWhateverThreadAsks) {
  std::thread::id main_id;
  std::vector<std::thread::id> activated_on;
  std::atomic<bool> main_loop_answers{true};
  focus_.set_main_thread(focus::MainThread{
      .on_main_thread = [&] { return std::this_thread::get_id() == main_id; },
      .run_and_wait = [&](std::function<void()> task, std::chrono::milliseconds limit) {
        EXPECT_EQ(limit, focus::kMainThreadHop);
        if (!main_loop_answers) return false;  // a busy loop never takes the task
        std::thread main([&] {
          main_id = std::this_thread::get_id();
          const auto before = workspace_.activations().size();
          task();
          if (workspace_.activations().size() > before) activated_on.push_back(main_id);
        });
        main.join();
        return true;
      }});
  workspace_.set_foreground(kEditor);
  focus_.save_last_window_pid();
  workspace_.set_foreground(kTerminal);

  std::thread worker([&] { EXPECT_TRUE(focus_.restore_last_window_and_wait(500ms)); });
  worker.join();
  ASSERT_EQ(activated_on.size(), 1u);
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);

  EXPECT_TRUE(focus_.focus_app_by_name("xterm"));
  EXPECT_EQ(activated_on.size(), 2u);

  main_loop_answers = false;
  workspace_.set_foreground(kTerminal);
  focus_.restore_last_window(kEditor.pid);
  EXPECT_EQ(workspace_.foreground()->pid, kTerminal.pid) << "skipped, not done on the asking thread";
  EXPECT_FALSE(focus_.focus_app_by_name("gedit"));
}

TEST_F(FocusTest, FocusAppByNameWantsTheExactName) {
  struct Case {
    const char* name;
    std::string wanted;
    bool answer;
  };
  const Case cases[] = {
      {"empty name", "", false},
      {"other letter case", "GEDIT", false},
      {"exact name", "gedit", true},
      {"no such application", "emacs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = workspace_.activations().size();
    EXPECT_EQ(focus_.focus_app_by_name(c.wanted), c.answer);
    EXPECT_EQ(workspace_.activations().size(), before + (c.answer ? 1 : 0));
  }
}

TEST_F(FocusTest, FocusAppAtPointPicksTheSmallestForeignWindowUnderIt) {
  using Frame = desktop::WindowFrame;
  const Frame big{.pid = kEditor.pid, .app_name = "gedit", .title = "a", .x = 0, .y = 0, .width = 800, .height = 600};
  const Frame small{.pid = kTerminal.pid, .app_name = "xterm", .title = "b", .x = 100, .y = 100, .width = 300,
                    .height = 200};
  const Frame panel{.pid = kSelf, .app_name = "Tavrel", .title = "search", .x = 100, .y = 100, .width = 40,
                    .height = 40};
  const Frame notes{.pid = kNotes.pid, .app_name = "Tavrel-Notes", .title = "n", .x = 100, .y = 100, .width = 60,
                    .height = 60};
  const Frame thin{.pid = kNotes.pid, .app_name = "Tavrel-Notes", .title = "t", .x = 100, .y = 100, .width = 500,
                   .height = 29};
  Frame minimized = notes;
  minimized.minimized = true;
  const Frame overlay{.pid = 31, .app_name = "gnome-screenshot", .title = "Screenshot", .x = 0, .y = 0,
                      .width = 1920, .height = 1080};
  Frame twin = small;
  twin.pid = kEditor.pid;
  twin.app_name = "gedit";
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::int32_t x, y;
    std::int32_t activated;  // 0: none
  };
  const Case cases[] = {
      {"smaller behind larger", {big, small}, 150, 150, kTerminal.pid},
      {"smaller in front of larger", {small, big}, 150, 150, kTerminal.pid},
      {"top-left corner is inside", {small}, 100, 100, kTerminal.pid},
      {"right edge is outside", {small}, 400, 150, 0},
      {"bottom edge is outside", {small}, 150, 300, 0},
      {"our own window is passed over", {panel, big}, 110, 110, kEditor.pid},
      {"a foreign window named after the product is not", {panel, big, notes}, 110, 110, kNotes.pid},
      {"under 30 high is ignored", {thin, big}, 110, 110, kEditor.pid},
      {"minimised is ignored", {minimized, big}, 110, 110, kEditor.pid},
      {"screenshot overlay is ignored", {overlay, big}, 110, 110, kEditor.pid},
      {"equal areas: the earlier", {small, twin}, 150, 150, kTerminal.pid},
      {"only our own window", {panel}, 110, 110, 0},
      {"no windows", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_windows(c.frames);
    const auto before = workspace_.activations();
    EXPECT_EQ(focus_.focus_app_at_point(c.x, c.y), c.activated != 0);
    auto after = workspace_.activations();
    if (c.activated == 0) {
      EXPECT_EQ(after.size(), before.size());
    } else {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(), c.activated);
    }
  }
}

TEST_F(FocusTest, ActiveApplicationMatchesPatternsInTheirOrder) {
  const desktop::Application safari{.pid = 88, .name = "Safari", .path = "/Applications/Safari.app"};
  const desktop::Application nested{
      .pid = 89, .name = "Instruments", .path = "/Applications/Xcode.app/Contents/Applications/Instruments.app"};
  const desktop::Application bare{.pid = 90, .name = "Editor"};
  struct Case {
    const char* name;
    std::optional<desktop::Application> front;
    std::vector<std::string> patterns;
    bool expected;
  };
  const Case cases[] = {
      {"part of the path", safari, {"Safari"}, true},
      {"name in another case", safari, {"safari"}, true},
      {"process name in capitals", safari, {"SAFARI.APP"}, true},
      {"pattern holding the whole path", safari, {"/Applications/Safari.app/Contents/MacOS/Safari"}, true},
      {"a trailing space is kept", safari, {"Safari "}, false},
      {"an empty pattern is skipped, the next tried", safari, {"", "gedit", "Safari"}, true},
      {"bundle of a copy elsewhere", safari, {"/Volumes/Backup/Safari.app"}, true},
      {"outer bundle of nested ones", nested, {"/tmp/Xcode.app"}, true},
      {"inner bundle is not the bundle", nested, {"/tmp/Instruments.app"}, false},
      {"no executable path: only the name", bare, {"editor"}, true},
      {"no executable path: no path match", bare, {"Edit"}, false},
      {"nothing in front", std::nullopt, {"Safari"}, false},
      {"empty list", safari, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_foreground(c.front);
    workspace_.questions = 0;
    EXPECT_EQ(focus::active_app_matches(workspace_, c.patterns), c.expected);
    EXPECT_EQ(workspace_.questions, 1) << "one foreground question per list";
  }
}

}  // namespace
}  // namespace tavrel_lib
