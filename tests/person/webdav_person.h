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
    const ::Window settings = account_page("#webdav-url");
    ASSERT_NE(settings, 0u);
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

  // Nothing on the main window's Home bar is drawn over its neighbour: a
  // long note gives way instead.
  void bar_parts_apart() {
    const std::string parts = "[...document.querySelectorAll('.tvl-statusbar button, .tvl-statusbar .tvl-bar-note,"
                              " .tvl-statusbar .tvl-bar-keyboard > *, .tvl-statusbar .tvl-bar-version')]"
                              ".map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0)";
    EXPECT_TRUE(page_holds("main", "(() => { const p = " + parts + ";"
                                   " return p.every((r, i) => i === 0 || r.left >= p[i - 1].right - 0.5); })()"))
        << page("main", "JSON.stringify(" + parts + ".map((r) => [Math.round(r.left), Math.round(r.right)]))")
               .value_or(nullptr);
  }

  tvl_testing::ApacheDav apache_;
};

}  // namespace tvl_person
