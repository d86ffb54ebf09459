// A snippet another machine keeps on GitHub reaches this one as a person
// brings it: the account set to GitHub (here a stand-in on 127.0.0.1), the
// tray's pull clicked, the snippet listed in its group in the main window,
// and its abbreviation typed in another program expanding to its text; notes
// longer than the 1 MiB the API sends of a file arrive whole, and an empty
// draft is not sent, the bar saying it was skipped. The person's own gist on
// the same account stays out of the library. A push whose answer is lost
// leaves one gist, which the next push takes. One made
// in one home's main window and pushed from its tray arrives so in another,
// and one sent from the Account page is taken there by another computer.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/person.h"
#include "tvl_models/config.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/session_bus.h"

namespace tvl_person {
namespace {

class GistPull : public PersonTest {
 protected:
  // The account as the Account page leaves it, and expansion as a person
  // who types abbreviations on their own has it, in the store of the home
  // about to start.
  void sign_in(const tvl_testing::GistHostFake& github) {
    auto db = open_store();
    ASSERT_TRUE(db);
    // The program keeps each account's library under a root of its own.
    db->set_user_id("github");
    ASSERT_TRUE(db->create_root_group());
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.account_type = "github";
      c.github_token = "ghp-person-0042";
      c.github_api_base = github.api_base();
      c.enable_shortcut = true;
      c.enable_need_trigger_key = false;
      c.trigger_match_type = "right";
      c.word_boundary = true;
    }));
    ASSERT_TRUE(db->flush());
  }

  // The Account page's sync button `label` clicked, and its answer waited
  // for: "Sync finished." beside it.
  void run_account_sync(const std::string& label) {
    const ::Window settings = account_page("[data-part=sync]");
    ASSERT_NE(settings, 0u);
    ASSERT_TRUE(click_text("settings", settings, label));
    ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-part=sync]')?.innerText.includes('Sync finished.')",
                           60s))
        << page_text("settings") << output();
  }

  // The text of the snippet with the abbreviation "zqg", once stored.
  std::string github_ready_text() const {
    const auto db = open_store();
    if (!db) return {};
    db->set_user_id("github");
    const auto files = db->get_files();
    if (!files) return {};
    for (const auto& file : *files)
      if (file.abbr == "zqg") return file.content;
    return {};
  }
};

TEST_F(GistPull, TheTraysPullBringsASnippetFromTheAccountThatThenExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::GistHostFake github(tvl_testing::GistHostFake::Host::kGitHub, "ghp-person-0042");
  ASSERT_TRUE(github.start());
  github.add_gist(
      "greetings", false,
      {{"hey.txt", "hello from the other machine"},
       {"tavrel-meta.json",
        R"({"files":{"hey.txt":{"env":"plain","abbr":";hey","voice_alias":[]}},"tag":"letters","description":"greetings"})"}});
  const auto dotfiles = github.add_gist("my dotfiles", false, {{"vimrc", "set number"}});
  // Notes past the 1 MiB the API sends of a file: it sends their start,
  // marked cut, and the whole at the file's raw address.
  std::string long_notes;
  while (long_notes.size() < (std::size_t{3} << 19)) long_notes += "a line of the long notes\n";
  long_notes += "the end of the long notes";
  github.add_gist("long notes", false,
                  {{"long.txt", long_notes},
                   {"tavrel-meta.json",
                    R"({"files":{"long.txt":{"env":"plain","abbr":";long","voice_alias":[]}},"tag":"letters","description":"long notes"})"}});

  sign_in(github);
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  // A snippet begun and not yet written: nothing to send.
  ASSERT_TRUE(new_group_and_snippet(main, "drafts", "empty draft")) << page_text("main");

  ASSERT_EQ(tray_click("Download from Cloud (Pull)"), "");
  ASSERT_TRUE(says("[Tray] Cloud pull completed")) << output();
  EXPECT_TRUE(says(R"("message":"Pull completed: 2 created, 0 updated, 0 failed")")) << output();

  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "letters")) << page_text("main");
  EXPECT_TRUE(page_holds(
      "main", "document.querySelector('.tvl-snippet-list')?.innerText.includes('greetings')"))
      << page_text("main");
  EXPECT_FALSE(page_text("main").find("my dotfiles") != std::string::npos) << page_text("main");
  screenshot(main, "gist-pulled-snippet-listed");

  auto text = text_window();
  type(";hey");
  EXPECT_TRUE(
      tvl_x11_test::eventually([&] { return text->text() == "hello from the other machine"; }, 30s))
      << text->text() << "\n"
      << output();

  // The bar's upload sends nothing of the empty draft, and says so.
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync [data-sync=push]"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]')?.textContent ==="
                                 " 'Push completed: 0 created, 0 updated, 0 deleted, 0 failed, 1 skipped (no text to send)'"))
      << page_text("main") << output();
  EXPECT_EQ(github.gists().size(), 3u);
  stop();
  EXPECT_EQ(github.gist(dotfiles)->files.at("vimrc"), "set number");
  const auto db = open_store();
  ASSERT_TRUE(db);
  db->set_user_id("github");
  const auto files = db->get_files().value();
  const auto stored = std::ranges::find(files, std::string("long.txt"), &tvl_models::File::filename);
  ASSERT_NE(stored, files.end());
  // Compared whole, never diffed: a diff of texts this long takes minutes.
  EXPECT_TRUE(stored->content == long_notes) << "stored " << stored->content.size() << " of " << long_notes.size()
                                             << " bytes";
}

TEST_F(GistPull, ASnippetMadeInOneHomeAndPushedFromItsTrayArrivesInAnotherAndExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::GistHostFake github(tvl_testing::GistHostFake::Host::kGitHub, "ghp-person-0042");
  ASSERT_TRUE(github.start());

  // Home A: a group, then a snippet, through the main window.
  sign_in(github);
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(new_group_and_snippet(main, "letters", "greetings")) << page_text("main");
  ASSERT_TRUE(fill_labelled_field("main", main, "Abbreviation", ";hey"));
  ASSERT_TRUE(fill_labelled_field("main", main, "Content", "hello from home a"));
  // The file is left unnamed, as the window makes it.
  // Leaving the field saves it.
  ASSERT_TRUE(click_field("main", main, "Snippet name"));
  std::string listed;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        tvl_db::OpenOptions options;
        options.credentials.use_keyring = false;
        auto opened = tvl_db::Database::open(store_dir().string(), options);
        if (!opened) {
          listed = opened.error().text();
          return false;
        }
        const auto& db = *opened;
        db->set_user_id("github");
        listed.clear();
        const auto all = db->get_snippets_raw();
        if (!all) {
          listed = all.error().text();
          return false;
        }
        for (const auto& snippet : *all) {
          const auto files =
              db->get_files_by_snippet(snippet.files).value_or(std::vector<tvl_models::File>{});
          listed += snippet.description + ":";
          for (const auto& f : files)
            listed += "[" + f.filename + "|" + f.abbr + "|" + f.content + "]";
          if (snippet.description == "greetings" && files.size() == 1 &&
              files[0].content == "hello from home a") {
            return true;
          }
        }
        return false;
      },
      30s))
      << listed << "\n"
      << page_text("main");

  // The host makes the gist but its answer never arrives: the push fails,
  // and the next one takes that gist instead of making a second.
  github.inject("POST /gists", {.drop = true, .times = 1});
  ASSERT_EQ(tray_click("Upload to Cloud (Push)"), "");
  ASSERT_TRUE(says(R"("message":"Push completed: 0 created, 0 updated, 0 deleted, 1 failed)")) << output();
  ASSERT_EQ(github.gists().size(), 1u) << output();

  ASSERT_EQ(tray_click("Upload to Cloud (Push)"), "");
  ASSERT_TRUE(says("[Tray] Cloud push completed")) << output();
  EXPECT_TRUE(says(R"("message":"Push completed: 1 created, 0 updated, 0 deleted, 0 failed")"))
      << output();
  ASSERT_EQ(github.gists().size(), 1u) << output();
  stop();

  // Home B: the same folders emptied, signed in to the same account.
  std::filesystem::remove_all(store_dir().parent_path());
  sign_in(github);
  start();
  main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_EQ(tray_click("Download from Cloud (Pull)"), "");
  ASSERT_TRUE(says("[Tray] Cloud pull completed")) << output();
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "letters")) << page_text("main");
  EXPECT_TRUE(page_holds(
      "main", "document.querySelector('.tvl-snippet-list')?.innerText.includes('greetings')"))
      << page_text("main");
  screenshot(main, "gist-pushed-snippet-arrived");
  auto text = text_window();
  type(";hey");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "hello from home a"; }, 30s))
      << text->text() << "\n"
      << output();
  stop();
}

// On the gist lane, the Account page's buttons move the whole library: one
// computer sends it, the other takes it, and the snippet expands there. The
// tray's full sync then tells the person in a notification that it is done.
TEST_F(GistPull, TheAccountPagesButtonsSendAndTakeTheLibraryAndTheTraysFullSyncNotifies) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::GistHostFake github(tvl_testing::GistHostFake::Host::kGitHub, "ghp-person-0042");
  ASSERT_TRUE(github.start());

  ASSERT_NO_FATAL_FAILURE(use_computer("first"));
  ASSERT_NO_FATAL_FAILURE(sign_in(github));
  start();
  ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main)) << output();
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", "zqg", "sent by the page"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return github_ready_text() == "sent by the page"; }, 20s))
      << github_ready_text();
  ASSERT_NO_FATAL_FAILURE(run_account_sync("Send this library"));
  EXPECT_EQ(github.gists().size(), 1u) << output();
  stop();

  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  ASSERT_NO_FATAL_FAILURE(sign_in(github));
  // The desktop's notification service, which records what it is asked
  // to show.
  tvl_testing::NotificationServer notifications;
  ASSERT_EQ(notifications.error(), "");
  start();
  ASSERT_NO_FATAL_FAILURE(run_account_sync("Take the remote library"));
  auto text = text_window();
  type("zqg");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "sent by the page"; }, 30s))
      << text->text() << "\n" << output();

  ASSERT_EQ(tray_click("Full Sync (Push + Pull)"), "");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return notifications.showed("Cloud Sync - Full Sync (Push + Pull): Cloud Sync completed"); }, 30s))
      << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
