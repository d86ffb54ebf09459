// Switching text expansion off and on while typing, as a person does: from
// the tray and from its hot key, with a line typed in between. What was
// typed while expansion was off is the person's own text, never an
// abbreviation to expand later; the main window's status bar says which
// way the switch stands.
#include "support/person.h"
#include "support/snippet_store.h"

#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class ExpansionSwitch : public PersonTest {
 protected:
  // The person's library holds a signature; the program starts with
  // expansion on.
  void SetUp() override {
#ifndef TVL_FRONTEND_BUILT
    GTEST_SKIP() << "built without the front end";
#endif
    ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{";sig", tvl_x11_test::kSignature}}));
    start();
    EXPECT_TRUE(status_bar_says("Expansion on")) << status_bar();
  }
  // What the main window's status bar says of expansion.
  std::string status_bar() {
    const auto text = page("main", "document.querySelector('.tvl-bar-keyboard')?.innerText ?? ''");
    return text && text->is_string() ? text->get<std::string>() : std::string();
  }
  bool status_bar_says(const std::string& words) {
    return tvl_x11_test::eventually([&] { return status_bar().find(words) != std::string::npos; }, 30s);
  }
};

TEST_F(ExpansionSwitch, WhatIsTypedWhileOffStaysAsTypedWhenTheTrayTurnsItBackOn) {
  auto text = text_window();

  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  EXPECT_TRUE(status_bar_says("Expansion off")) << status_bar();
  type("yy ;sig");
  keys().tap(XK_Return);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "yy ;sig\n"; }, 20s)) << text->text();
  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  EXPECT_TRUE(status_bar_says("Expansion on")) << status_bar();
  type("on");
  // Given time to expand, it must not have.
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "yy ;sig\non"; }, 20s)) << text->text();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(text->text(), "yy ;sig\non") << output();

  // Switched on, the abbreviation typed anew expands, and only it goes.
  type(" ;sig");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return text->text() == std::string("yy ;sig\non ") + tvl_x11_test::kSignature; }, 20s))
      << text->text() << "\n" << output();
  stop();
}

TEST_F(ExpansionSwitch, TheHotKeySwitchesItLikeTheTrayAndTheStatusBarFollows) {
  auto text = text_window();
  const std::string hotkey = tvl_models::Config::defaults().toggle_app_hotkey;

  ASSERT_TRUE(press_hotkey(hotkey)) << hotkey;
  EXPECT_TRUE(status_bar_says("Expansion off")) << status_bar() << "\n" << output();
  type(";sig");
  // Return still down as the other hand switches expansion back on: the
  // abbreviation before the line break is text typed while off.
  keys().press(XK_Return);
  ASSERT_TRUE(press_hotkey(hotkey));
  ASSERT_TRUE(says("[Hotkey] Text expansion enabled")) << output();
  keys().release(XK_Return);
  EXPECT_TRUE(status_bar_says("Expansion on")) << status_bar();
  type("x ;sig");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return text->text() == std::string(";sig\nx ") + tvl_x11_test::kSignature; }, 20s))
      << text->text() << "\n" << output();
  stop();
  // The switch is stored: on, as the person left it.
  const auto db = open_store();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->get_config().value().enable_shortcut);
}

}  // namespace
}  // namespace tvl_person
