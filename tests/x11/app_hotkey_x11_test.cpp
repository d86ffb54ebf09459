// The application hot keys on a real X server: start-up registers the
// defaults through a GTK shell, the user presses them with XTEST, and each
// press reaches its action once, the release none; the keys typed right
// after the clipboard history's and the search window's keys wait for
// their work, however late.
#include "support/x11_test_support.h"
#include "support/gtk_shell.h"
#include "support/text_window_client.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/registry.h"
#include "engine_test_support.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup/platform.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_models/config.h"
#include "tvl_testing/xtest_user.h"

namespace tavrel_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

TEST(AppHotkeyX11, TheDefaultSearchKeyFiresItsHandlerOnce) {
  tvl_x11_test::GtkShell shell;
  ASSERT_NE(shell.app(), nullptr);
  shell::App& app = *shell.app();
  std::atomic<int> searches{0};
  std::atomic<int> clipboards{0};
  HotkeyActions actions;
  actions.toggle_search_window = [&searches](shell::App&) { ++searches; };
  actions.show_clipboard_window = [&clipboards](shell::App&) { ++clipboards; };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  init_hotkeys(app, tvl_models::Config::defaults());
  ASSERT_TRUE(app.shortcuts().is_registered("Control+Alt+F"));

  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  // Held a moment, as people do: the release must not count again.
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.tap(XK_f);
  EXPECT_TRUE(eventually([&] { return searches.load() >= 1; }, 10s));
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);

  // Another hot key after it: once its press arrived, every event of the
  // first has been handled.
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.tap(XK_c);
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);
  EXPECT_TRUE(eventually([&] { return clipboards.load() == 1; }, 10s));
  EXPECT_EQ(searches.load(), 1);

  for (const auto name : HotkeyRegistry::kSlotNames) unregister_hotkey(app, name);
  EXPECT_FALSE(app.shortcuts().is_registered("Control+Alt+F"));
}

// Work at every turn of the main loop for `span`, as a page that redraws
// without a pause gives it: the display's events still come in between,
// but nothing that waits for an idle loop runs meanwhile.
void keep_main_loop_busy(shell::App& app, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  app.run_on_main_thread([until = Clock::now() + span] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto end = *static_cast<Clock::time_point*>(data);
          if (Clock::now() >= end) return G_SOURCE_REMOVE;
          const auto slice = std::min(end, Clock::now() + 2ms);
          while (Clock::now() < slice) {
          }
          return G_SOURCE_CONTINUE;
        },
        new Clock::time_point(until), [](gpointer data) { delete static_cast<Clock::time_point*>(data); });
  });
}

// A hot key whose window takes the keys, `shortcut` (Control, Alt and
// `letter`), pressed over another program's window while the program's main loop is busy:
// the press comes in at once, its work only once the loop is idle again.
// The keys typed on from the press reach the window the work gives the
// keyboard to, or, when it shows nothing, the window that had it; each
// once. `give` hands the key's action to `actions`: it calls `show`, which
// gives the keyboard to the window that stands for what the work shows and
// returns once it has it (or nothing, for a work that shows nothing).
void keys_typed_right_after_wait_for_late_work(
    const std::string& shortcut, KeySym letter, const std::function<void(HotkeyActions& actions, std::function<void()> show)>& give) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  for (const char* sub : {"panel", "person"}) std::filesystem::create_directories(dir / sub);
  // The panel stands for what the work shows: the window it gives the keys.
  tvl_x11_test::TextWindow panel(TEXT_WINDOW_BINARY, dir / "panel");
  ASSERT_TRUE(panel.wait_focused()) << panel.output();
  tvl_x11_test::TextWindow person(TEXT_WINDOW_BINARY, dir / "person");
  ASSERT_TRUE(person.wait_focused()) << person.output();

  // GTK first, as the program starts (see the file hot key's case).
  tvl_x11_test::GtkShell shell;
  ASSERT_NE(shell.app(), nullptr);
  shell::App& app = *shell.app();
  auto db = keyboard::test::open_empty_store(dir / "db");
  ASSERT_TRUE(db);
  auto engine = std::make_shared<keyboard::Engine>(app, db, setup::engine_platform(setup::Platform::X11));
  app.manage(db);
  app.manage(engine);
  std::atomic<bool> opens{true};
  HotkeyActions actions;
  give(actions, [&] {
    if (!opens) return;
    engine->focus().restore_last_window(panel.pid());
    EXPECT_TRUE(engine->focus().wait_for_window_focus(panel.pid(), 10s)) << "the panel has no keys";
  });
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  init_hotkeys(app, tvl_models::Config::defaults());
  ASSERT_TRUE(app.shortcuts().is_registered(shortcut));

  tvl_x11_test::Keyboard keyboard;
  const struct {
    bool opens;
    std::string words;
    std::string panel_has;
    std::string person_has;
  } cases[] = {
      {true, "firs", "firs", ""},
      {false, "anoth", "firs", "anoth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opens = c.opens;
    engine->focus().restore_last_window(person.pid());
    ASSERT_TRUE(engine->focus().wait_for_window_focus(person.pid(), 10s));
    keep_main_loop_busy(app, 800ms);
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.tap(letter);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    // One key's time later, as the hand goes from the hot key to the letters.
    std::this_thread::sleep_for(67ms);
    keyboard.type(c.words, 30ms);
    EXPECT_TRUE(eventually([&] { return panel.text() == c.panel_has && person.text() == c.person_has; }, 10s))
        << "the panel holds \"" << panel.text() << "\", the person's window \"" << person.text() << "\"";
  }
  // Nothing comes twice.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(panel.text(), "firs");
  EXPECT_EQ(person.text(), "anoth");
  for (const auto name : HotkeyRegistry::kSlotNames) unregister_hotkey(app, name);
  engine->shutdown();
}

TEST(AppHotkeyX11, KeysTypedRightAfterTheClipboardKeyWaitForItsLateWork) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+C", XK_c, [](HotkeyActions& actions, auto show) {
    actions.show_clipboard_window = [show = std::move(show)](shell::App&) { show(); };
  });
}

// The search window's key as well. Its work runs on the main loop: the
// stand-in holds the loop until the panel has the keys.
TEST(AppHotkeyX11, KeysTypedRightAfterTheSearchKeyWaitForItsLateWork) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+F", XK_f, [](HotkeyActions& actions, auto show) {
    actions.toggle_search_window = [show = std::move(show)](shell::App&) { show(); };
  });
}

}  // namespace
}  // namespace tavrel_lib::hotkey
