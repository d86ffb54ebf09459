// The clipboard-history window on the headless shell (one 1920 × 1080
// display, the pointer at its top-left corner): how it is built, where each
// position setting puts it, what its events do and what a show records.
#include "tavrel_lib/windows/clipboard_window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "desktop/headless_desktop.h"
#include "shell/app.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/panels.h"

namespace tavrel_lib::windows::clipboard {
namespace {

class ClipboardWindow : public testing::Test {
 protected:
  ClipboardWindow() {
    app_.listen("window-focused", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      focused_.push_back(e.target + " " + e.payload);
    });
  }
  std::vector<std::string> focused() {
    std::lock_guard lock(mutex_);
    return focused_;
  }

  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::mutex mutex_;
  std::vector<std::string> focused_;
};

TEST_F(ClipboardWindow, BuiltHiddenOnceWithItsSettings) {
  auto built = ensure_clipboard_window(app_, false);
  ASSERT_TRUE(built.has_value()) << built.error();
  const auto& config = (*built)->config();
  EXPECT_EQ(config.title, "Clipboard History");
  EXPECT_EQ(config.url, "index.html#/clipboard");
  EXPECT_EQ(config.width, 400);
  EXPECT_EQ(config.height, 600);
  EXPECT_EQ(config.min_width, 320);
  EXPECT_EQ(config.min_height, 400);
  EXPECT_TRUE(config.resizable);
  EXPECT_TRUE(config.decorations);
  EXPECT_FALSE(config.always_on_top);
  EXPECT_FALSE((*built)->is_visible());
  EXPECT_TRUE(windows::panels::find_panel(app_, kClipboardLabel).has_value());

  // The next request finds the same window, whatever it asks for.
  auto again = ensure_clipboard_window(app_, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), built->get());
  EXPECT_TRUE(clipboard_window_config(true).always_on_top);
}

TEST_F(ClipboardWindow, CloseHidesAndFocusTellsThePage) {
  auto window = *ensure_clipboard_window(app_, true);
  window->show();
  app_.window_event(kClipboardLabel, shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(window->is_visible());
  EXPECT_TRUE(app_.window(kClipboardLabel).has_value()) << "hidden, not destroyed";

  app_.window_event(kClipboardLabel, shell::WindowEvent::Blurred);
  EXPECT_TRUE(focused().empty());
  app_.window_event(kClipboardLabel, shell::WindowEvent::Focused);
  app_.window_event("main", shell::WindowEvent::Focused);
  EXPECT_EQ(focused(), std::vector<std::string>{"clipboard null"});
}

TEST_F(ClipboardWindow, PlacedByThePositionSetting) {
  struct Case {
    const char* position;
    int x;
    int y;
  };
  const Case cases[] = {
      {"center", (1920 - 400) / 2, (1080 - 600) / 2},
      {"cursor", 0, 0},
      // Byte for byte: anything else leaves the window where it is.
      {"Center", 50, 50},
      {"remember", 50, 50},
      {"", 50, 50},
  };
  auto window = *ensure_clipboard_window(app_, true);
  for (const auto& c : cases) {
    window->set_position(50, 50);
    place_clipboard_window(app_, window, c.position);
    const auto at = window->geometry();
    EXPECT_EQ(at.x, c.x) << c.position;
    EXPECT_EQ(at.y, c.y) << c.position;
  }
}

TEST_F(ClipboardWindow, ShowRecordsTheApplicationInFrontAndBringsThePanelForward) {
  desktop::HeadlessWorkspace workspace;
  workspace.set_foreground(desktop::Application{.pid = 4242, .name = "Editor"});
  focus::WindowFocus focus(workspace);

  show_clipboard_window(app_, &focus, "center", false);
  EXPECT_EQ(focus.get_last_window_pid(), 4242);
  auto window = app_.window(kClipboardLabel);
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE((*window)->is_visible());
  EXPECT_TRUE((*window)->is_focused()) << "its page has a search field";
  EXPECT_FALSE((*window)->always_on_top());
  EXPECT_EQ((*window)->geometry().x, 760);
  EXPECT_EQ(windows::panels::find_panel(app_, kClipboardLabel)->shown, 1);
  EXPECT_EQ(focused(), std::vector<std::string>{"clipboard null"});
}

}  // namespace
}  // namespace tavrel_lib::windows::clipboard
