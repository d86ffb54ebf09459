// What this build lacks, as a person meets it: said where the part would
// be, in words the person knows, never as the name of a command; and a
// tray item without its feature answers with a message that comes in front
// of the window the person works in.
#include "windows_person.h"

namespace tvl_person {
namespace {

class PersonDeadEnds : public WindowsPersonTest {
 protected:
  // Whether the page of `label` says `sentence` and names none of `commands`.
  void says_instead_of(std::string_view label, const std::string& sentence, std::initializer_list<std::string_view> commands) {
    EXPECT_TRUE(page_holds(label, "document.body.innerText.includes(" + nlohmann::json(sentence).dump() + ")"))
        << page_text(label);
    const std::string text = page_text(label);
    for (const auto command : commands) EXPECT_EQ(text.find(command), std::string::npos) << command << " in:\n" << text;
  }

  // The window that has the keys, as the window manager says.
  ::Window active() {
    const auto windows = tvl_x11_test::root_windows(display(), "_NET_ACTIVE_WINDOW");
    return windows.empty() ? 0 : windows.front();
  }
};

TEST_F(PersonDeadEnds, PagesSayWhatThisBuildLacksInWordsNotCommandNames) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  // The first-run guide does not call capture ready when it is not there.
  says_instead_of("main", "Screen capture is not available in this version of Tavrel yet.", {"get_monitors"});
  EXPECT_FALSE(page("main", "document.querySelector('[data-permission=screen]').innerText.includes('Ready')")
                   .value_or(true)
                   .get<bool>());
  // Feedback says it cannot be sent before anything is written.
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_element("main", main, "[data-bar=feedback]"));
  says_instead_of("main", "Sending feedback is not available in this version of Tavrel", {"Orvaneanalytics"});
  EXPECT_EQ(window("Send Feedback", 3s), 0u);

  const ::Window settings = open_settings();
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(open_settings_page(settings, "voice input"));
  says_instead_of("settings", "Voice input is not available in this version of Tavrel yet.", {"get_voice_status", "voice_"});
  ASSERT_TRUE(open_settings_page(settings, "text recognition"));
  EXPECT_EQ(page_text("settings").find("plugin:ocr|"), std::string::npos) << page_text("settings");
  ASSERT_TRUE(open_settings_page(settings, "mcp"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('Choose a port')")) << page_text("settings");
  EXPECT_EQ(page_text("settings").find("127.0.0.1:0"), std::string::npos) << page_text("settings");
  ASSERT_TRUE(open_settings_page(settings, "runtimes"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('Swift — not installed on this computer')"))
      << page_text("settings");
  screenshot(settings, "runtimes");
  stop();
}

TEST_F(PersonDeadEnds, ATrayCaptureWithoutCaptureSaysSoInFrontOfTheWindowInUse) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  set_tray_host(true);
  start();
  // The person works in another program, then picks the tray's capture.
  auto text = text_window();
  ::Window other = 0;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (other = active()) != 0; }, 20s));
  EXPECT_EQ(tray_click("Region Capture"), "");
  // No notification service on this desktop: a message the person closes,
  // in front, with the keys.
  ::Window message = 0;
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    message = active();
    return message != 0 && message != other &&
           tvl_x11_test::window_pid(display(), message) == static_cast<long>(program().pid());
  }, 30s)) << "the message did not come in front of the window in use\n" << output();
  if (message != 0 && message != other) {
    screenshot(message, "tray-capture-message");
    keys().tap(XK_Return);
  }
  EXPECT_TRUE(says("[Tray] tray-start-region not available yet")) << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
