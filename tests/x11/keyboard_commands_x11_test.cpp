// The keyboard commands on a real X server, over the program's X11 parts
// (XTEST input, the CLIPBOARD and PRIMARY selections, the EWMH workspace):
// an insert goes back to the window the user was typing in before another
// took the focus, typing reaches it character for character, the text
// selected there is read back, and a stopped listener expands nothing until
// it is started again. The parts are the test's own, so that every
// connection is closed before the display stops (Xlib ends a process whose
// display goes away).
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"

#include <algorithm>
#include <filesystem>

#include "desktop/desktop.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "engine_test_support.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup/platform.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/selection/selection.h"
#include "tavrel_lib/service/service.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

std::string mirrored(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? tvl_testing::read_file(file) : std::string();
}

// Control+A from the user's keyboard: another client's XTEST.
void select_all() {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode a = XKeysymToKeycode(display, XK_a);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, a, True, CurrentTime);
  XTestFakeKeyEvent(display, a, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// The program's expansion engine on its X11 parts, as start-up makes it;
// closed when the test ends.
struct X11Parts {
  tvl_testing::TempDir store_dir;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<keyboard::Engine> engine = std::make_shared<keyboard::Engine>(
      app, keyboard::test::open_empty_store(store_dir.path()), setup::engine_platform(setup::Platform::X11));

  bool in_front(pid_t pid) {
    const auto front = engine->workspace().foreground();
    return front && front->pid == pid;
  }
};

TEST(KeyboardCommandsX11, InsertReturnsToTheRememberedWindowTypingAndSelectionReachIt) {
  orvane_utils::log::LogPluginOptions log_options;
  log_options.level = orvane_utils::log::Level::Info;
  (void)orvane_utils::log::install(log_options);
  tvl_testing::TempDir dir;
  const auto editor_text = dir / "editor";
  const auto panel_text = dir / "panel";

  X11Parts parts;

  tvl_testing::ChildProcess editor({TEXT_WINDOW_BINARY, editor_text.string()},
                                   {.env = {}, .output_file = (dir / "editor.out").string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(editor_text.string() + ".ready"); }, 20s));
  ASSERT_TRUE(eventually([&] { return parts.in_front(editor.pid()); }));
  parts.engine->focus().save_last_window_pid();
  ASSERT_EQ(parts.engine->focus().get_last_window_pid(), editor.pid());

  // Another window takes the focus, as the program's panel does.
  tvl_testing::ChildProcess panel({TEXT_WINDOW_BINARY, panel_text.string()},
                                  {.env = {}, .output_file = (dir / "panel.out").string()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(panel_text.string() + ".ready"); }, 20s));
  ASSERT_TRUE(eventually([&] { return parts.in_front(panel.pid()); }));

  ASSERT_TRUE(parts.app.manage(parts.engine));
  Dispatcher dispatcher(parts.app);
  bind_keyboard_commands(dispatcher);
  auto call = [&](std::string command, std::string payload) {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = std::move(payload)});
  };

  const std::string greeting = "Grüße 😀 aus Köln";
  EXPECT_EQ(call("insert_text_to_foreground", R"({"text":"Grüße 😀 aus Köln"})"), R"("inserted")");
  EXPECT_TRUE(eventually([&] { return mirrored(editor_text) == greeting; }))
      << "editor holds: " << mirrored(editor_text);
  EXPECT_EQ(mirrored(panel_text), "");

  EXPECT_EQ(call("type_text", R"({"text":" Ab! {x} é"})"), "null");
  EXPECT_TRUE(eventually([&] { return mirrored(editor_text) == greeting + " Ab! {x} é"; }))
      << "editor holds: " << mirrored(editor_text);

  select_all();
  EXPECT_TRUE(eventually([&] { return call("read_foreground_selection", "{}") == "\"" + greeting + " Ab! {x} é\""; }))
      << call("read_foreground_selection", "{}").value_or("no-selection");

  // The executor's delayed steps (detection resumed, clipboard restored)
  // run now, while the parts they touch are still here.
  parts.engine->shutdown();
}

// The listener as the pages and the settings drive it, on the X11 hook: a
// stopped listener lets an abbreviation through unexpanded; starting it
// again, or the keyboard retry of the settings, brings expansion back.
TEST(KeyboardCommandsX11, AStoppedListenerExpandsNothingUntilStartedAgain) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();

  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  const auto main = std::dynamic_pointer_cast<shell::HeadlessWindow>(*app.create_window({.label = "main"}));
  auto engine = std::make_shared<keyboard::Engine>(app, tvl_x11_test::open_snippet_store(dir / "db"),
                                                   setup::engine_platform(setup::Platform::X11));
  ASSERT_TRUE(app.manage(engine));
  std::thread loop([&] { app.run(); });
  Dispatcher dispatcher(app);
  bind_keyboard_commands(dispatcher);
  bind_config_commands(dispatcher, make_stand_in_settings_effects(app), std::make_shared<service::Services>());
  auto call = [&](std::string command) {
    return dispatcher.invoke_and_wait({.command = std::move(command), .payload = "{}"});
  };

  tvl_x11_test::Keyboard keyboard;
  ASSERT_EQ(call("retry_keyboard_init"), "true");
  // The recording starts a moment after the listener does: the user taps
  // Shift until its label shows in the main window (which has heard other
  // news by then: "setup:ready").
  const auto shift_shown = [&] {
    const auto events = main->events();
    return std::any_of(events.begin(), events.end(), [](const shell::DeliveredEvent& e) { return e.event == "KeyPress"; });
  };
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return eventually(shift_shown, 100ms);
  }, 10s));

  std::string expected;
  // Types " sig"; true when the window shows `then` added to what it held.
  auto type_shows = [&](const std::string& then) {
    keyboard.type(" sig", 67ms);
    expected += then;
    return eventually([&] { return window.text() == expected; }, 15s);
  };
  ASSERT_TRUE(type_shows(" Best regards, Ann")) << window.text();

  const char* restarts[] = {"start_keyboard_listener", "retry_keyboard_init"};
  for (const char* restart : restarts) {
    SCOPED_TRACE(restart);
    ASSERT_EQ(call("stop_keyboard_listener"), "null");
    // Expansions run in order: had this one been taken, it would be in the
    // window before the next one.
    ASSERT_TRUE(type_shows(" sig")) << "a stopped listener expands nothing: " << window.text();
    ASSERT_NE(call(restart), "false");
    ASSERT_EQ(call("is_keyboard_running"), "true");
    ASSERT_TRUE(type_shows(" Best regards, Ann")) << window.text();
  }

  engine->shutdown();
  app.exit(0);
  loop.join();
}

}  // namespace
}  // namespace tavrel_lib::commands
