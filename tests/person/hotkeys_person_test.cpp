// The settings and the global hot keys as a person on this desktop meets
// them: reached from the main window without a tray, the keys read as the
// desktop names them, the keys of a terminal left to the terminal, and a key
// another program holds said beside its field.
#include "windows_person.h"

namespace tvl_person {
namespace {

class PersonHotkeys : public WindowsPersonTest {};

TEST_F(PersonHotkeys, WithoutATrayTheSettingsAreReachedFromTheMainWindowAndNameTheKeysAsTheDesktopDoes) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  set_tray_host(false);
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  // The way in says its shortcut where the person looks for it.
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-open=settings]')")) << page_text("main");
  EXPECT_EQ(page("main", "document.querySelector('[data-open=settings]').title"), "Settings (Ctrl+,)");
  ASSERT_TRUE(click_element("main", main, "[data-open=settings]"));
  const ::Window settings = window("Settings", 60s);
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(focus(settings));
  ASSERT_TRUE(open_settings_page(settings, "window shortcuts"));
  EXPECT_TRUE(page_holds("settings", "document.querySelector('#setting-toggleClipboardHotkey')?.value === 'Ctrl+Alt+C'"))
      << page_text("settings");
  EXPECT_EQ(page_text("settings").find("⌘"), std::string::npos) << page_text("settings");
  screenshot(settings, "window-shortcuts");
  stop();
}

TEST_F(PersonHotkeys, AnOlderInstallsKeysMoveOffTheTerminalsAndAKeyHeldElsewhereSaysSoBesideItsField) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // Settings as an older version left them: its defaults, one key the user
  // chose, and one left empty.
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([](tvl_models::Config& c) {
      c.toggle_clipboard_hotkey = "⌘+⇧+C";
      c.toggle_main_window_hotkey = "⌘+⇧+H";
      c.toggle_search_hotkey = "⌃+⌥+S";
      c.create_snippet_hotkey = "";
    }));
    ASSERT_TRUE(db->flush());
  }
  // Another program holds Ctrl+Alt+H before the program starts.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode h = XKeysymToKeycode(other, XK_h);
  for (const unsigned lock : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                              static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(other, h, ControlMask | Mod1Mask | lock, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  }
  XSync(other, False);

  start();
  // In the terminal (here the text window) Ctrl+Shift+C copies: the program
  // does not take it, and opens no history for it.
  auto text = text_window("copy me");
  chord({XK_Control_L, XK_Shift_L}, XK_c);
  EXPECT_EQ(window("Clipboard History", 3s), 0u) << "the terminal's copy key opened the history";
  chord({XK_Control_L, XK_Alt_L}, XK_c);
  EXPECT_NE(window("Clipboard History", 30s), 0u) << output();

  const ::Window settings = open_settings();
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(open_settings_page(settings, "window shortcuts"));
  EXPECT_TRUE(page_holds("settings",
                         "document.querySelector('[data-setting=toggleMainWindowHotkey] [role=alert]')?.textContent"
                         ".includes('another program holds these keys') === true"))
      << page_text("settings");
  EXPECT_TRUE(page_holds("settings", "document.querySelector('#setting-toggleSearchHotkey')?.value === 'Ctrl+Alt+S'"))
      << page_text("settings");
  screenshot(settings, "key-held-elsewhere");
  stop();
  XCloseDisplay(other);

  auto db = open_store();
  ASSERT_TRUE(db);
  const auto config = db->get_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->toggle_clipboard_hotkey, "⌃+⌥+C");
  EXPECT_EQ(config->toggle_main_window_hotkey, "⌃+⌥+H");
  EXPECT_EQ(config->toggle_search_hotkey, "⌃+⌥+S") << "the key the user chose is kept";
  EXPECT_EQ(config->create_snippet_hotkey, "") << "none stays none";
}

}  // namespace
}  // namespace tvl_person
