#include "tavrel_lib/windows/focus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/headless_desktop.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;

const desktop::Application kEditor{.pid = 4242, .name = "gedit", .id = "gedit"};
const desktop::Application kTerminal{.pid = 777, .name = "xterm", .id = "XTerm"};

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_.set_running({kEditor, kTerminal});
    search::clear_last_window_pid();
    search::set_workspace(&workspace_);
  }
  void TearDown() override {
    search::set_workspace(nullptr);
    search::clear_last_window_pid();
  }
  desktop::HeadlessWorkspace workspace_;
};

TEST_F(FocusTest, SavesOtherApplicationsButNeverItsOwnWindows) {
  struct Case {
    const char* name;
    std::optional<desktop::Application> front;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"another application", kEditor, kEditor.pid},
      {"own process keeps the record", desktop::Application{.pid = static_cast<std::int32_t>(::getpid()), .name = "x"},
       kEditor.pid},
      {"own name keeps the record", desktop::Application{.pid = 99, .name = "Tavrel"}, kEditor.pid},
      {"nothing in front keeps the record", std::nullopt, kEditor.pid},
      {"a later application replaces it", kTerminal, kTerminal.pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_foreground(c.front);
    search::save_last_window_pid();
    EXPECT_EQ(search::get_last_window_pid(), c.expected);
  }
}

TEST_F(FocusTest, RestoreBringsTheSavedApplicationBack) {
  workspace_.set_foreground(kEditor);
  search::save_last_window_pid();
  workspace_.set_foreground(desktop::Application{.pid = static_cast<std::int32_t>(::getpid()), .name = "tavrel"});
  EXPECT_TRUE(x_win_wrapper::is_self_focused());

  EXPECT_TRUE(search::restore_last_window_and_wait(1000ms));
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);
  EXPECT_FALSE(x_win_wrapper::is_self_focused());
}

TEST_F(FocusTest, WaitGivesUpWhenTheFocusDoesNotMove) {
  workspace_.set_foreground(kEditor);
  search::save_last_window_pid();
  workspace_.set_foreground(kTerminal);
  workspace_.set_activation_moves_focus(false);
  EXPECT_FALSE(search::restore_last_window_and_wait(60ms));
  EXPECT_EQ(workspace_.activations(), std::vector<std::int32_t>{kEditor.pid});
}

TEST_F(FocusTest, NothingSavedActivatesNothing) {
  EXPECT_FALSE(search::restore_last_window_and_wait(1000ms));
  search::restore_last_window(0);
  EXPECT_FALSE(search::wait_for_window_focus(0, 1000ms));
  EXPECT_TRUE(workspace_.activations().empty());
}

}  // namespace
}  // namespace tavrel_lib
