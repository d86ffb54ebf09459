// A file's hot key end to end on a real X server: the file's keys are
// grabbed through a GTK shell, the user presses them with XTEST over a GTK
// text window and keeps the modifiers down a moment, as people do; the
// window gets the file's content and never the key itself.
#include "support/x11_test_support.h"
#include "support/expansion_engine.h"
#include "support/gtk_shell.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"

#include <chrono>
#include <thread>

#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/hotkey/snippet_hotkeys.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

TEST(SnippetHotkeyX11, PressingAFilesKeysInsertsItOnceTheModifiersAreUp) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();

  auto db = tvl_x11_test::open_snippet_store(dir / "db");
  ASSERT_TRUE(db);
  std::string address_key;
  for (const auto& entry : *db->get_triggers()) {
    if (entry.abbr() == "adr") address_key = entry.file_key();
  }
  auto file = db->get_file(address_key);
  ASSERT_TRUE(file && *file);
  (*file)->hotkey = "\u2303+\u2325+J";
  ASSERT_TRUE(db->update_file(address_key, **file));
  ASSERT_TRUE(db->reset_triggers());

  // GTK first, as the program starts: GTK holds the X server grabbed while
  // it opens its display, and a listener opening its own display on another
  // thread at that moment waits for the server with Xlib's global lock held,
  // which GTK then waits for: both hang.
  tvl_x11_test::GtkShell shell;
  ExpansionEngine engine(db);
  ASSERT_NE(shell.app(), nullptr);
  shell::App& app = *shell.app();
  app.manage(db);
  hotkey::set_snippet_hotkey_sender(app, [&engine](executor::ExecutorAction a) { engine.send(std::move(a)); });
  hotkey::refresh_snippet_hotkeys(app, *db->get_triggers());
  ASSERT_TRUE(app.shortcuts().is_registered("Control+Alt+J"));

  tvl_x11_test::Keyboard keyboard;
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));
  keyboard.type("to ", 67ms);
  ASSERT_TRUE(eventually([&] { return window.text() == "to "; }, 10s)) << window.text();

  keyboard.press(XK_Control_L);
  keyboard.press(XK_Alt_L);
  keyboard.tap(XK_j);
  std::this_thread::sleep_for(250ms);
  keyboard.release(XK_Alt_L);
  keyboard.release(XK_Control_L);

  const std::string expected = "to 12 Main St, Springfield";
  EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 10s)) << window.text();

  // Refreshed without the key: it is the window's again.
  (*file)->hotkey = std::nullopt;
  ASSERT_TRUE(db->update_file(address_key, **file));
  ASSERT_TRUE(db->reset_triggers());
  hotkey::refresh_snippet_hotkeys(app, *db->get_triggers());
  EXPECT_FALSE(app.shortcuts().is_registered("Control+Alt+J"));
}

}  // namespace
}  // namespace tavrel_lib::keyboard
