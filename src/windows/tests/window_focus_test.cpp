#include "tavrel_lib/windows/focus.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
  }
  desktop::HeadlessWorkspace workspace_;
  search::WindowFocus focus_{workspace_};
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
    focus_.save_last_window_pid();
    EXPECT_EQ(focus_.get_last_window_pid(), c.expected);
  }
}

TEST_F(FocusTest, RestoreBringsTheSavedApplicationBack) {
  workspace_.set_foreground(kEditor);
  focus_.save_last_window_pid();
  workspace_.set_foreground(desktop::Application{.pid = static_cast<std::int32_t>(::getpid()), .name = "tavrel"});
  EXPECT_TRUE(x_win_wrapper::is_self_focused(workspace_));

  EXPECT_TRUE(focus_.restore_last_window_and_wait(1000ms));
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);
  EXPECT_FALSE(x_win_wrapper::is_self_focused(workspace_));
}

TEST_F(FocusTest, WaitGivesUpWhenTheFocusDoesNotMove) {
  workspace_.set_foreground(kEditor);
  focus_.save_last_window_pid();
  workspace_.set_foreground(kTerminal);
  workspace_.set_activation_moves_focus(false);
  EXPECT_FALSE(focus_.restore_last_window_and_wait(60ms));
  EXPECT_EQ(workspace_.activations(), std::vector<std::int32_t>{kEditor.pid});
}

TEST_F(FocusTest, NothingSavedActivatesNothing) {
  EXPECT_FALSE(focus_.restore_last_window_and_wait(1000ms));
  focus_.restore_last_window(0);
  EXPECT_FALSE(focus_.wait_for_window_focus(0, 1000ms));
  EXPECT_TRUE(workspace_.activations().empty());
}

TEST_F(FocusTest, ActiveApplicationMatchesListedEntries) {
  // This process stands in front: its executable path and process name are
  // real and readable.
  const auto self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto self_file = std::filesystem::path(self_path).filename().string();
  const desktop::Application self{.pid = static_cast<std::int32_t>(::getpid()), .name = "Text Editor"};
  struct Case {
    const char* name;
    std::optional<desktop::Application> front;
    std::vector<std::string> apps;
    bool expected;
  };
  const Case cases[] = {
      {"empty list", self, {}, false},
      {"nothing in front", std::nullopt, {"Text Editor"}, false},
      {"application name, any ASCII case", self, {"xterm", "text EDITOR"}, true},
      {"part of the executable path", self, {self_file}, true},
      {"entry holding the whole path", self, {"launch " + self_path + " --x"}, true},
      {"path compares with case", self, {"/NO-SUCH/" + self_file + "X"}, false},
      {"an empty entry names nothing", self, {""}, false},
      {"other names", self, {"gedit", "Text"}, false},
      {"name of an application whose process cannot be read", kTerminal, {"xterm"}, true},
      {"bundle-like folder", desktop::Application{.pid = 0, .name = "x"}, {"Editor.app"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace_.set_foreground(c.front);
    EXPECT_EQ(active::active_app_matches(workspace_, c.apps), c.expected);
  }
}

}  // namespace
}  // namespace tavrel_lib
