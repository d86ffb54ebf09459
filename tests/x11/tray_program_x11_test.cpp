// The tray of the real program on an X display, with a session bus of the
// test's own on which the test plays the status-notifier panel: the user
// picks "Clear History" from the tray's menu, declines the question (the
// history stays), picks it again and confirms with OK (the history is gone).
#include <gio/gio.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
// clang-format on
#include "support/wm_windows.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

[[maybe_unused]] testing::Environment* const kBus =
    testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

class TrayOfTheProgram : public testing::Test {
 protected:
  TrayOfTheProgram() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::filesystem::path store() const { return dir_ / "data" / "com.tavrel" / "db"; }

  std::size_t history_size() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = tvl_db::Database::open(store().string(), options);
    EXPECT_TRUE(db.has_value());
    if (!db) return 0;
    return (*db)->get_clipboard_history(100, 0, std::nullopt, false).value().size();
  }

  bool wait_for_output(const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (read_file(dir_ / "program.out").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Clicks the panel's item `label` in the tray's exported menu; the
  // failure's text, or empty.
  static std::string click(tvl_testing::PanelWatcher& watcher, const std::string& label) {
    std::vector<tvl_testing::PanelItem> items;
    if (auto failure = tvl_testing::read_exported_menu(watcher.sender(), watcher.menu_path(), items); !failure.empty()) {
      return failure;
    }
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
    if (item == items.end()) return "no item " + label;
    return tvl_testing::click_exported_item(watcher.sender(), watcher.menu_path(), item->id);
  }

  // Waits for the question's window and answers it with the keys given.
  static bool answer(Display* dpy, const std::function<void()>& keys) {
    ::Window question = 0;
    for (int i = 0; i < 400 && question == 0; ++i) {
      question = tvl_x11_test::find_window(dpy, "Clear History");
      if (question == 0) std::this_thread::sleep_for(50ms);
    }
    if (question == 0) return false;
    for (int i = 0; i < 100 && !tvl_x11_test::has_focus(dpy, question); ++i) std::this_thread::sleep_for(50ms);
    keys();
    for (int i = 0; i < 200 && tvl_x11_test::find_window(dpy, "Clear History") != 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return tvl_x11_test::find_window(dpy, "Clear History") == 0;
  }

  tvl_testing::TempDir dir_;
};

TEST_F(TrayOfTheProgram, ClearingTheHistoryAsksFirstAndClearsOnlyAfterOk) {
  {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    std::filesystem::create_directories(store());
    auto db = tvl_db::Database::open(store().string(), options);
    ASSERT_TRUE(db.has_value());
    for (const char* text : {"first copy", "second copy"}) {
      ASSERT_TRUE((*db)->insert_clipboard_item(
                           tvl_models::ClipboardItem::make(std::string("id-") + text[0], tvl_models::ClipboardItemType::kText, text))
                      .has_value());
    }
  }
  ASSERT_EQ(history_size(), 2u);

  tvl_testing::PanelWatcher watcher;
  ASSERT_EQ(watcher.error(), "");

  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      tvl_testing::ChildProcess::Options{
          {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
           "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
           "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
          (dir_ / "program.out").string()});
  ASSERT_TRUE(wait_for_output("[Setup] Backend ready flag set to true")) << read_file(dir_ / "program.out");
  ASSERT_TRUE(watcher.wait_for_item(30s)) << "the tray never registered";

  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // The question's window goes away while the window list is read: a
  // window gone between the list and its title is no error of the test's.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });

  ASSERT_EQ(click(watcher, "Clear History"), "");
  ASSERT_TRUE(answer(dpy, [&] { user.tap(XK_Escape); })) << "the question never came, or stayed";
  ASSERT_TRUE(wait_for_output("[Tray] Clearing clipboard history cancelled"));

  ASSERT_EQ(click(watcher, "Clear History"), "");
  ASSERT_TRUE(answer(dpy, [&] {
    user.key(XK_Alt_L, true);
    user.tap(XK_o);
    user.key(XK_Alt_L, false);
  }));
  ASSERT_TRUE(wait_for_output("[Tray] Clearing clipboard history\n")) << read_file(dir_ / "program.out");
  XCloseDisplay(dpy);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(dir_ / "program.out");
  // Declined once, the history was still whole then; confirmed, it is gone.
  EXPECT_EQ(history_size(), 0u);
}

}  // namespace
