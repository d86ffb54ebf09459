// One person, two computers, one account on the cloud service (its
// stand-in on 127.0.0.1). Each computer is signed in (the account's token
// in its settings, as the sign-in leaves it) and has a device name of its
// own; the person switches personal sync on in the Account page, accepting
// that the service can read the snippets. A snippet made in the first
// computer's main window and synced from its Home bar reaches the second
// when that one syncs from its Home bar, and its abbreviation typed in a
// text window there expands. Each computer has its own home, XDG folders
// and session bus; they take turns on the display.
#include "support/person.h"
#include "tvl_models/config.h"
#include "tvl_testing/cloud_fake.h"

namespace tvl_person {
namespace {

// What the service hands the browser at a sign-in, and the link carries.
constexpr std::string_view kToken = "5d0c4e6f8a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr std::string_view kAbbr = "zqc";

class CloudSync : public PersonTest {
 protected:
  void SetUp() override {
    PersonTest::SetUp();
    cloud_.add_account(std::string(kToken), {"account-1", "person@tvl.test", {}});
    ASSERT_TRUE(cloud_.start());
  }

  // The service chosen, as an address of the person's own, and no one
  // signed in yet.
  void signed_out(const std::string& machine) {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.cloud_api_base = cloud_.url();
      c.cloud_token.reset();
      c.machine_id = machine;
    }));
    ASSERT_TRUE(db->flush());
  }

  bool cloud_part_says(const std::string& text) {
    return page_holds("settings", "document.querySelector('[data-part=cloud]')?.innerText.includes(" +
                                      nlohmann::json(text).dump() + ")");
  }

  // The settings as a sign-in on this computer leaves them, and expansion
  // as a person who types abbreviations on their own has it.
  void signed_in(const std::string& machine) {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.cloud_api_base = cloud_.url();
      c.cloud_token = std::string(kToken);
      c.machine_id = machine;
      c.enable_shortcut = true;
      c.enable_need_trigger_key = false;
      c.trigger_match_type = "right";
      c.word_boundary = true;
    }));
    ASSERT_TRUE(db->flush());
  }

  // The Account page of the settings, from their hot key; the switch for
  // personal sync turned on and the warning accepted.
  void switch_personal_sync_on() {
    const ::Window settings = account_page("[data-part=cloud]");
    ASSERT_NE(settings, 0u);
    ASSERT_TRUE(page_holds("settings", "!!document.querySelector('#cloud-personal-sync')")) << page_text("settings");
    ASSERT_TRUE(click_element("settings", settings, "#cloud-personal-sync"));
    ASSERT_NO_FATAL_FAILURE(accept_the_warning(settings, "cloud-personal-sync-warning"));
  }

  // The warning the switch brings up, accepted: the switch is on.
  void accept_the_warning(::Window settings, const std::string& shot) {
    ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[role=alertdialog]')")) << page_text("settings");
    screenshot(settings, shot);
    ASSERT_TRUE(click_text("settings", settings, "I accept, switch it on"));
    ASSERT_TRUE(page_holds("settings", "document.querySelector('#cloud-personal-sync')?.checked === true &&"
                                       " !document.querySelector('[role=alertdialog]')"))
        << page_text("settings") << output();
  }

  // The stored text of the snippet's file; empty without one.
  std::string stored_text() const {
    return stored_content(kAbbr);
  }

  // Whether the service took a personal snippet in.
  bool sent_a_snippet() const {
    for (const auto& r : cloud_.requests())
      if (r.method == "PUT" && r.path.starts_with("/sync/me/snippets/")) return true;
    return false;
  }
  // Whether the service was asked who is signed in.
  bool asked_who() const {
    const auto all = cloud_.requests();
    return std::ranges::any_of(all, [](const auto& r) { return r.method == "GET" && r.path == "/me"; });
  }
  std::string requests() const {
    std::string all;
    for (const auto& r : cloud_.requests()) all += r.method + " " + r.target + "\n";
    return all;
  }

  tvl_testing::CloudFake cloud_;
};

TEST_F(CloudSync, ASnippetSyncedFromOneComputersHomeBarExpandsOnTheOther) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // The first computer: personal sync switched on, a snippet made with the
  // keyboard, then "Sync" on the Home bar.
  ASSERT_NO_FATAL_FAILURE(use_computer("first"));
  ASSERT_NO_FATAL_FAILURE(signed_in("first-computer"));
  start();
  ASSERT_NO_FATAL_FAILURE(switch_personal_sync_on());
  // Another day: the program started again, the settings not open.
  stop();
  start();
  ::Window main = main_window();
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", std::string(kAbbr), "sent through the cloud"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return stored_text() == "sent through the cloud"; }, 20s))
      << stored_text();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "cloud"));
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main") << output();
  screenshot(main, "cloud-first-synced");
  ASSERT_TRUE(sent_a_snippet()) << requests() << output();
  stop();
  const auto devices = cloud_.device_ids(std::string(kToken));
  EXPECT_NE(std::find(devices.begin(), devices.end(), "first-computer"), devices.end());

  // The second computer, signed in to the same account: its sync brings
  // the snippet, which is listed and expands there.
  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  ASSERT_NO_FATAL_FAILURE(signed_in("second-computer"));
  start();
  ASSERT_NO_FATAL_FAILURE(switch_personal_sync_on());
  stop();
  start();
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "cloud"));
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main") << output();
  ASSERT_TRUE(click_text("main", main, "letters")) << page_text("main") << requests() << output();
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-snippet-list')?.innerText.includes('greeting')"))
      << page_text("main");
  screenshot(main, "cloud-second-received");
  auto text = text_window();
  type(std::string(kAbbr));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "sent through the cloud"; }, 30s))
      << text->text() << "\n" << output();
  stop();
}

// The person goes for the switch as soon as the Account page shows, and
// their hand is on it while the page is still asking the service who is
// signed in; the answer comes in before they press. What the page shows
// until then takes the room of the account's line, so the switch has not
// moved from under the hand.
TEST_F(CloudSync, TheSwitchStaysUnderTheHandWhileTheAccountComesIn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(signed_in("this-computer"));
  // The service's answer held until the hand is there.
  cloud_.inject("GET /me", {.delay = 120s, .times = 1});
  start();
  const ::Window settings = account_page("[data-part=cloud]");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(point_at_field("settings", settings, "Sync my snippets through the cloud service"));
  ASSERT_EQ(page("settings", "document.querySelector('[data-part=cloud]').innerText.includes('Signed in as')"),
            nlohmann::json(false))
      << page_text("settings");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return asked_who(); }, 30s)) << requests();
  cloud_.release_delays();
  ASSERT_TRUE(cloud_part_says("Signed in as person@tvl.test")) << page_text("settings") << requests();
  click_here();
  ASSERT_NO_FATAL_FAILURE(accept_the_warning(settings, "cloud-switch-after-the-account"));
  stop();
}

// Signing in as a person does: "Sign in" on the Account page shows the
// code the service gave, the browser (here the test) opens the link the
// service hands it once the code is confirmed, and the page shows the
// account. The device joins once personal sync is on; "Remove" takes it
// off the account's list, and "Sign out" signs out.
TEST_F(CloudSync, SigningInByTheBrowsersLinkThenRemovingTheDeviceAndSigningOut) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(signed_out("this-computer"));
  start();
  ::Window settings = account_page("[data-part=cloud]");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(cloud_part_says("Not signed in.")) << page_text("settings");
  ASSERT_TRUE(click_text("settings", settings, "Sign in"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !cloud_.user_codes().empty(); }, 30s)) << output();
  const std::string code = cloud_.user_codes().back();
  ASSERT_TRUE(cloud_part_says("Confirm the code " + code)) << page_text("settings");
  screenshot(settings, "cloud-sign-in-code");

  // A link with a code nobody asked for signs no one in; the settings
  // come to the front.
  EXPECT_EQ(open_link("tavrel://cloud-auth?user_code=ZZZZ9999&token=" + std::string(kToken)), 0);
  EXPECT_TRUE(says("Deep link cloud-auth ignored")) << output();
  screenshot(settings, "cloud-after-bogus-link");
  settings = account_page("[data-part=cloud]");
  EXPECT_TRUE(cloud_part_says("Not signed in.")) << page_text("settings");

  ASSERT_EQ(open_link("tavrel://cloud-auth?user_code=" + code + "&token=" + std::string(kToken)), 0);
  ASSERT_TRUE(says("[TVLCloud] tvlcloud-login completed")) << output();
  settings = account_page("[data-part=cloud]");
  ASSERT_TRUE(cloud_part_says("Signed in as person@tvl.test")) << page_text("settings") << output();
  EXPECT_EQ(output().find(kToken), std::string::npos) << "the token is in the log";
  screenshot(settings, "cloud-signed-in");

  ASSERT_NO_FATAL_FAILURE(switch_personal_sync_on());
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return cloud_.device_ids(std::string(kToken)).size() == 1; }, 30s))
      << output();
  // Back to the page, which lists the devices anew.
  settings = account_page("[data-part=cloud]");
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-part=cloud-devices] li') !== null"))
      << page_text("settings");
  ASSERT_TRUE(click_text("settings", settings, "Remove"));
  ASSERT_TRUE(click_text("settings", settings, "Remove this device?"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return cloud_.device_ids(std::string(kToken)).empty(); }, 30s))
      << output();

  ASSERT_TRUE(click_text("settings", settings, "Sign out"));
  EXPECT_TRUE(cloud_part_says("Not signed in.")) << page_text("settings") << output();
  EXPECT_FALSE(open_store()->get_config().value().cloud_token_present());
  screenshot(settings, "cloud-signed-out");
  stop();
}

}  // namespace
}  // namespace tvl_person
