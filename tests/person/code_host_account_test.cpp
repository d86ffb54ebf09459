// The code-host account as a person checks it on the settings' Account
// page: GitHub chosen, an address of their own (here a stand-in for the
// host on 127.0.0.1) and a token typed, then "Test connection" says whom
// the token signs in as; a refused token says so, and with no token the
// page says sync is not configured without asking the host anything.
#include "support/person.h"
#include "tvl_models/config.h"
#include "tvl_testing/gist_host_fake.h"

namespace tvl_person {
namespace {

class CodeHostAccount : public PersonTest {
 protected:
  void fill(::Window settings, const std::string& key, const std::string& text) {
    ASSERT_TRUE(fill_field("settings", settings, "[data-setting=" + key + "] input", text)) << key;
  }
  bool shows(const std::string& text) {
    return page_holds("settings", "document.querySelector('[data-part=code-host-check]')?.innerText.includes(" +
                                      nlohmann::json(text).dump() + ")");
  }
};

TEST_F(CodeHostAccount, TestConnectionSaysWhomTheTokenSignsInAs) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::GistHostFake github(tvl_testing::GistHostFake::Host::kGitHub, "ghp-person-0042");
  github.set_user({.login = "octo-person"});
  ASSERT_TRUE(github.start());

  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=account]')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=account]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-setting=accountType] select')"))
      << page_text("settings");

  // The host chosen with the keyboard, one step down the list.
  ASSERT_TRUE(click_text("settings", settings, "Keep the library in"));
  ASSERT_TRUE(page_holds("settings", "document.activeElement === document.querySelector('[data-setting=accountType] select')"))
      << page("settings", "document.activeElement?.outerHTML ?? 'none'")->dump();
  keys().tap(XK_Down);
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-setting=accountType] select').value === 'github'"))
      << page_text("settings");
  fill(settings, "githubApiBase", github.api_base());

  // No token yet: nothing to ask the host.
  ASSERT_TRUE(click_text("settings", settings, "Test connection"));
  EXPECT_TRUE(shows("Sync not configured")) << page_text("settings");
  EXPECT_EQ(github.request_count(), 0u);

  // The token typed and the button clicked at once: the check waits for
  // the token's save.
  fill(settings, "githubToken", "ghp-person-0042");
  ASSERT_TRUE(click_text("settings", settings, "Test connection"));
  EXPECT_TRUE(shows("Signed in as octo-person")) << page_text("settings") << output();
  screenshot(settings, "code-host-signed-in");
  ASSERT_EQ(github.request_count(), 1u);
  EXPECT_EQ(github.requests()[0].path, "/user");
  EXPECT_EQ(github.requests()[0].header("Authorization"), "Bearer ghp-person-0042");

  // The host no longer takes the token.
  github.set_token("ghp-revoked");
  ASSERT_TRUE(click_text("settings", settings, "Test connection"));
  EXPECT_TRUE(shows("Authentication failed")) << page_text("settings");
  EXPECT_EQ(page("settings", "document.querySelector('[data-part=code-host-check]').innerText.includes('Signed in as')"),
            nlohmann::json(false));
  stop();
  const auto stored = open_store()->get_config().value();
  EXPECT_EQ(stored.account_type, "github");
  EXPECT_EQ(stored.github_api_base, github.api_base());
}

}  // namespace
}  // namespace tvl_person
