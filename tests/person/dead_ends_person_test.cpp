// What this build lacks, as a person meets it: said where the part would
// be, in words the person knows, never as the name of a command; and a
// tray item or hot key whose feature is not built is not offered as if it
// were.
#include "windows_person.h"

#include <algorithm>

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
  // The screens can be read, so the first-run guide calls its screen row
  // ready, in words.
  EXPECT_TRUE(page_holds("main", "(document.querySelector('[data-permission=screen]')?.innerText ?? '').includes('Ready')"))
      << page_text("main");
  EXPECT_EQ(page_text("main").find("get_monitors"), std::string::npos) << page_text("main");
  // Feedback says it cannot be sent before anything is written.
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_element("main", main, "[data-bar=feedback]"));
  says_instead_of("main", "Sending feedback is not available in this version of Tavrel", {"Orvaneanalytics"});
  EXPECT_EQ(window("Send Feedback", 3s), 0u);

  const ::Window settings = open_settings();
  ASSERT_NE(settings, 0u) << output();
  // Every part of the voice page is built now; the local engine, which has
  // no runtime here, says so in words.
  ASSERT_TRUE(open_settings_page(settings, "voice input"));
  says_instead_of("settings", "The local speech engine does not run on this computer.",
                  {"get_voice_status", "voice_", "unsupported-platform"});
  ASSERT_TRUE(open_settings_page(settings, "text recognition"));
  EXPECT_EQ(page_text("settings").find("plugin:ocr|"), std::string::npos) << page_text("settings");
  ASSERT_TRUE(open_settings_page(settings, "mcp"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('Choose a port')")) << page_text("settings");
  EXPECT_EQ(page_text("settings").find("127.0.0.1:0"), std::string::npos) << page_text("settings");
  ASSERT_TRUE(open_settings_page(settings, "runtimes"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('Swift — not installed on this computer')"))
      << page_text("settings");
  screenshot(settings, "runtimes");
  // The update check of a build without an update service says so in a
  // sentence, where it used to answer a failure.
  ASSERT_TRUE(open_settings_page(settings, "version and updates"));
  says_instead_of("settings", "This build of Tavrel has no update service: update it the way you installed it.",
                  {"no update endpoint configured", "SOMETHING WENT WRONG", "Check for updates"});
  stop();
}

// Nothing offered does nothing: the tray's items whose feature or address
// this build lacks (the update check, feedback and website) say so in their
// label and cannot be clicked (five clicks used to queue seven or eight
// modal messages). The overlay's captures (region, window, scroll), the
// full-screen and the delayed capture, the screenshot editor and the GIF
// recording with its editor are offered.
TEST_F(PersonDeadEnds, TrayItemsWithoutTheirFeatureAreNotOffered) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  set_tray_host(true);
  start();
  std::vector<tvl_testing::PanelItem> items;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !(items = tray_items()).empty(); }, 30s)) << output();
  for (const std::string label :
       {"Region Capture", "Fullscreen Capture", "Window Capture", "Scroll Capture", "Delayed Capture (3s)",
        "Open Screenshot Editor", "GIF Recording", "Start GIF recording...", "Open Recording Editor"}) {
    const auto shown = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label.starts_with(label); });
    ASSERT_NE(shown, items.end()) << label;
    EXPECT_EQ(shown->label, label);
    EXPECT_TRUE(shown->enabled) << shown->label;
  }
  for (const std::string label : {"Check for Updates...", "Feedback...", "Official Website"}) {
    SCOPED_TRACE(label);
    const auto shown = std::find_if(items.begin(), items.end(), [&](const auto& i) {
      return i.label.starts_with(label);
    });
    ASSERT_NE(shown, items.end());
    EXPECT_EQ(shown->label, label + " (not in this version yet)");
    EXPECT_FALSE(shown->enabled);
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
