#pragma once

// What the WebDAV scenarios share: the back-up's target at Debian's Apache
// (mod_dav) on 127.0.0.1, typed on the settings' Account page and saved as
// a person saves it, with the connection tested.

#include <string>

#include "support/person.h"
#include "tvl_models/config.h"
#include "tvl_testing/apache_dav.h"

namespace tvl_person {

class WebDavPersonTest : public PersonTest {
 protected:
  // Call inside ASSERT_NO_FATAL_FAILURE, as the next.
  void start_apache() {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
  }
  // Opens the settings with their hot key and saves the server as the
  // target; the settings window is left open.
  void save_webdav_target() {
    const auto& apache = apache_;
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
    const ::Window settings = window("Settings");
    ASSERT_NE(settings, 0u) << output();
    ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=account]')"));
    ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=account]"));
    ASSERT_TRUE(page_holds("settings", "!!document.querySelector('#webdav-url')")) << page_text("settings");
    ASSERT_TRUE(click_element("settings", settings, "#webdav-enabled"));
    ASSERT_TRUE(fill_field("settings", settings, "#webdav-url", apache.url()));
    ASSERT_TRUE(fill_field("settings", settings, "#webdav-username", apache.username()));
    ASSERT_TRUE(fill_field("settings", settings, "#webdav-password", apache.password()));
    ASSERT_TRUE(click_text("settings", settings, "Save the WebDAV settings"));
    ASSERT_TRUE(page_holds("settings", "document.body.innerText.includes('The WebDAV settings are saved.')"))
        << page_text("settings");
    ASSERT_TRUE(click_text("settings", settings, "Test the connection"));
    EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('The server answered.')"))
        << page_text("settings");
  }

  // From now on the main page remembers whether the Home bar's sync
  // button was ever busy (`window.__busySeen`): a run on this machine is
  // over in a moment. Call inside ASSERT_NO_FATAL_FAILURE.
  void watch_sync_busy() {
    // One line: the page probe reads a line.
    ASSERT_EQ(page("main",
                   "(() => { window.__busySeen = false; new MutationObserver(() => {"
                   " if (document.querySelector('.tvl-bar-sync [data-sync=full]')?.disabled) window.__busySeen = true;"
                   " }).observe(document.body, { subtree: true, attributes: true, childList: true }); return true; })()"),
              nlohmann::json(true));
  }

  tvl_testing::ApacheDav apache_;
};

}  // namespace tvl_person
