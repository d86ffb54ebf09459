// The theme as a person changes it: chosen in the settings, taken by every
// window at once, and still there after a restart.
#include "windows_person.h"

namespace tvl_person {
namespace {

class PersonTheme : public WindowsPersonTest {
 protected:
  static constexpr std::string_view kDark = "document.body.getAttribute('theme-mode') === 'dark'";
};

TEST_F(PersonTheme, ADarkThemeChosenInTheSettingsDarkensEveryWindowAndStaysAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window settings = open_settings();
  ASSERT_NE(settings, 0u) << output();
  // The interface page opens first; its theme choice, opened and moved to
  // "Dark" with the arrows.
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('#setting-theme')")) << page_text("settings");
  ASSERT_TRUE(click_element("settings", settings, "#setting-theme"));
  std::this_thread::sleep_for(1s);
  keys().tap(XK_Down);
  keys().tap(XK_Down);
  keys().tap(XK_Return);
  EXPECT_TRUE(page_holds("settings", kDark)) << page_text("settings");
  EXPECT_TRUE(page_holds("main", kDark)) << "the main window, open beside it, stayed light";
  chord({XK_Control_L, XK_Alt_L}, XK_c);
  ASSERT_NE(window("Clipboard History", 30s), 0u) << output();
  EXPECT_TRUE(page_holds("clipboard", kDark)) << "the clipboard history opened light";
  screenshot(settings, "theme-dark-settings");

  restart();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  EXPECT_TRUE(page_holds("main", kDark)) << "light again after a restart";
  screenshot(main, "theme-dark-after-restart");
  stop();
  auto db = open_store();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->get_config().value().theme, "dark");
}

}  // namespace
}  // namespace tvl_person
