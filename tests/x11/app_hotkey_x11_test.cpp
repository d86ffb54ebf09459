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
#include <future>
#include <memory>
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

// The main loop kept from everything, the display's events included, for
// `span` from now on, as start-up's work or a long page call keeps it:
// a hot key pressed meanwhile is read only once it is over.
void block_main_loop(shell::App& app, std::chrono::milliseconds span) {
  auto started = std::make_shared<std::promise<void>>();
  auto blocked = started->get_future();
  app.run_on_main_thread([started, span] {
    started->set_value();
    std::this_thread::sleep_for(span);
  });
  blocked.wait();
}

// The expansion engine over an empty store in `dir`, in `app`'s state as
// start-up puts it; null when the store cannot be opened.
std::shared_ptr<keyboard::Engine> attach_engine(shell::App& app, const std::filesystem::path& dir) {
  auto db = keyboard::test::open_empty_store(dir);
  if (!db) return nullptr;
  auto engine = std::make_shared<keyboard::Engine>(app, db, setup::engine_platform(setup::Platform::X11));
  app.manage(db);
  app.manage(engine);
  return engine;
}

// The keys the listener routes, seen where voice input sees them first.
class RoutedPresses : public keyboard::listener::KeyInterceptor {
 public:
  bool intercept_press(keyhook::HookKey) override {
    ++presses;
    return false;
  }
  bool intercept_release(keyhook::HookKey) override { return false; }
  std::atomic<int> presses{0};
};

// The keyboard listener, as start-up runs it beside the main window;
// whether it hears the keys. Its recording starts a moment after it
// runs: the person taps the right Shift key until the listener has it,
// as a person at start-up comes to the keyboard long after.
bool start_listener(shell::App& app, keyboard::Engine& engine) {
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  if (!app.create_window(main)) return false;
  engine.start_listener();
  RoutedPresses routed;
  engine.set_key_interceptor(&routed);
  tvl_testing::XTestUser user;
  const bool heard = user.connected() && eventually([&] {
    user.tap(XK_Shift_R);
    return eventually([&] { return routed.presses.load() > 0; }, 100ms);
  }, 10s);
  engine.set_key_interceptor(nullptr);
  engine.input().catch_up_with_listener();
  return heard;
}

// The person's press of Control, Alt and `letter`, one after the other
// and let go in turn.
void press_hot_key(tvl_x11_test::Keyboard& keyboard, KeySym letter) {
  keyboard.press(XK_Control_L);
  keyboard.press(XK_Alt_L);
  keyboard.tap(letter);
  keyboard.release(XK_Alt_L);
  keyboard.release(XK_Control_L);
}

// How the program's main loop is busy as the hot key is pressed.
enum class Busy {
  // Work at every turn: the press is read at once, its work comes late.
  Turns,
  // Blocked from before the press: the press itself is read late, and
  // only the keyboard listener sees it at once.
  Blocked,
};

// A hot key whose window takes the keys, `shortcut` (Control, Alt and
// `letter`), pressed over another program's window while the program's main loop is busy:
// the press comes in at once, or its work only once the loop is idle again.
// The keys typed on from the press reach the window the work gives the
// keyboard to, or, when it shows nothing, the window that had it; each
// once. `give` hands the key's action to `actions`: it calls `show`, which
// gives the keyboard to the window that stands for what the work shows and
// returns once it has it (or nothing, for a work that shows nothing).
void keys_typed_right_after_reach(shell::App& app, const tvl_testing::TempDir& dir, tvl_x11_test::TextWindow& panel,
                                  tvl_x11_test::TextWindow& person,
                                  const std::function<void(HotkeyActions& actions, std::function<void()> show)>& give,
                                  const std::string& shortcut, KeySym letter, Busy busy);

void keys_typed_right_after_wait_for_late_work(
    const std::string& shortcut, KeySym letter, const std::function<void(HotkeyActions& actions, std::function<void()> show)>& give,
    Busy busy = Busy::Turns) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  for (const char* sub : {"panel", "person"}) std::filesystem::create_directories(dir / sub);
  // The panel stands for what the work shows: the window it gives the keys.
  tvl_x11_test::TextWindow panel(TEXT_WINDOW_BINARY, dir / "panel");
  ASSERT_TRUE(panel.wait_focused()) << panel.output();
  tvl_x11_test::TextWindow person(TEXT_WINDOW_BINARY, dir / "person");
  ASSERT_TRUE(person.wait_focused()) << person.output();

  // GTK first, as the program starts (see the file hot key's case); on
  // the main thread where the keyboard listener needs the main window.
  if (busy == Busy::Blocked) {
    ASSERT_TRUE(tvl_x11_test::run_gtk_shell_here([&](shell::App& app) {
      keys_typed_right_after_reach(app, dir, panel, person, give, shortcut, letter, busy);
    }));
    return;
  }
  tvl_x11_test::GtkShell shell;
  ASSERT_NE(shell.app(), nullptr);
  keys_typed_right_after_reach(*shell.app(), dir, panel, person, give, shortcut, letter, busy);
}

// The body of the case above, in the shell `app`.
void keys_typed_right_after_reach(shell::App& app, const tvl_testing::TempDir& dir, tvl_x11_test::TextWindow& panel,
                                  tvl_x11_test::TextWindow& person,
                                  const std::function<void(HotkeyActions& actions, std::function<void()> show)>& give,
                                  const std::string& shortcut, KeySym letter, Busy busy) {
  const auto engine = attach_engine(app, dir / "db");
  ASSERT_TRUE(engine);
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
  if (busy == Busy::Blocked) {
    ASSERT_TRUE(start_listener(app, *engine));
  }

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
    if (busy == Busy::Turns) {
      keep_main_loop_busy(app, 800ms);
    } else {
      block_main_loop(app, 800ms);
    }
    press_hot_key(keyboard, letter);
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

// The clipboard history's action and the search window's, as stand-ins
// that `show`. The search window's work runs on the main loop: its
// stand-in holds the loop until the panel has the keys.
void give_clipboard(HotkeyActions& actions, std::function<void()> show) {
  actions.show_clipboard_window = [show = std::move(show)](shell::App&) { show(); };
}
void give_search(HotkeyActions& actions, std::function<void()> show) {
  actions.toggle_search_window = [show = std::move(show)](shell::App&) { show(); };
}

TEST(AppHotkeyX11, KeysTypedRightAfterTheClipboardKeyWaitForItsLateWork) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+C", XK_c, give_clipboard);
}

TEST(AppHotkeyX11, KeysTypedRightAfterTheSearchKeyWaitForItsLateWork) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+F", XK_f, give_search);
}

// Right after start-up the main loop is busy before the person presses
// the hot key: the program reads the press only once the loop is free,
// and the keys typed from the press wait all the same.
TEST(AppHotkeyX11, KeysTypedRightAfterTheClipboardKeyWaitWhileTheMainLoopReadsItLate) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+C", XK_c, give_clipboard, Busy::Blocked);
}

TEST(AppHotkeyX11, KeysTypedRightAfterTheSearchKeyWaitWhileTheMainLoopReadsItLate) {
  keys_typed_right_after_wait_for_late_work("Control+Alt+F", XK_f, give_search, Busy::Blocked);
}

// Another program holds the keyboard (a menu open, say) as the person
// presses the search key: the display hands the press to that program,
// not to this one, though the keyboard listener sees it. The keys typed
// on are not kept from the person: they reach that program once this one
// finds the press is not coming, and nothing stays held.
void keys_after_a_hot_key_another_program_took(shell::App& app, const tvl_testing::TempDir& dir) {
  const auto engine = attach_engine(app, dir / "db");
  ASSERT_TRUE(engine);
  std::atomic<int> searches{0};
  HotkeyActions actions;
  actions.toggle_search_window = [&searches](shell::App&) { ++searches; };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  init_hotkeys(app, tvl_models::Config::defaults());
  ASSERT_TRUE(start_listener(app, *engine));

  // The other program, with the keyboard grabbed on a window of its own.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const ::Window menu = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(other, menu, KeyPressMask);
  XMapWindow(other, menu);
  XSync(other, False);
  ASSERT_TRUE(eventually([&] {
    return XGrabKeyboard(other, menu, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  }, 10s));
  XSync(other, False);

  tvl_x11_test::Keyboard keyboard;
  press_hot_key(keyboard, XK_f);
  keyboard.type("menu", 30ms);
  // Every letter reaches the program that holds the keyboard.
  constexpr int kXKeyPress = 2;  // X's KeyPress, whose name the support header frees
  const KeyCode m = XKeysymToKeycode(other, XK_m);
  int letters = 0;
  EXPECT_TRUE(eventually([&] {
    while (XPending(other) > 0) {
      XEvent event;
      XNextEvent(other, &event);
      if (event.type == kXKeyPress && event.xkey.keycode == m) ++letters;
    }
    return letters == 1 && !engine->input().keys_held();
  }, 10s)) << "the \"m\" reached it " << letters << " times; keys still held: " << engine->input().keys_held();
  EXPECT_EQ(searches.load(), 0);
  XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
  for (const auto name : HotkeyRegistry::kSlotNames) unregister_hotkey(app, name);
  engine->shutdown();
}

TEST(AppHotkeyX11, KeysTypedAfterAHotKeyAnotherProgramTookAreNotKept) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  ASSERT_TRUE(tvl_x11_test::run_gtk_shell_here([&](shell::App& app) { keys_after_a_hot_key_another_program_took(app, dir); }));
}

}  // namespace
}  // namespace tavrel_lib::hotkey
