// Closing the main window, as a person does with its close button: the
// program ends, unless the person asked it to keep running in the tray
// (the setting "Keep running in the tray when the window is closed", which
// the tray's "Start Minimized" switches too); then it stays, in the tray,
// until "Quit". With the settings open the program waits for them to close
// too, and then ends all the same.
#include "support/person.h"

#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class Closing : public PersonTest {};

TEST_F(Closing, TheMainWindowsCloseButtonEndsTheProgramUnlessItIsKeptInTheTray) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  tvl_x11_test::close_window(display(), main);
  EXPECT_EQ(program().wait_for(60s), 0) << "the program stayed with no window:\n" << output();

  start();
  main = window("Tavrel");
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  tvl_x11_test::close_window(display(), main);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(main); }, 30s));
  EXPECT_FALSE(program().wait_for(3s).has_value()) << "it ended with the settings still open:\n" << output();
  tvl_x11_test::close_window(display(), settings);
  EXPECT_EQ(program().wait_for(60s), 0) << "the settings closed last, the program stayed with no window:\n" << output();

  start();
  main = window("Tavrel");
  ASSERT_NE(main, 0u);
  ASSERT_EQ(tray_click("Start Minimized"), "");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return open_store() && open_store()->get_config().value().minimize; }, 30s));
  tvl_x11_test::close_window(display(), main);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(main); }, 30s));
  EXPECT_FALSE(program().wait_for(3s).has_value()) << "kept in the tray, it ended all the same:\n" << output();
  EXPECT_FALSE(tray_items().empty());
  ASSERT_EQ(tray_click("Quit"), "");
  EXPECT_EQ(program().wait_for(60s), 0) << output();
}

}  // namespace
}  // namespace tvl_person
