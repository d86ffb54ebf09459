// A snippet another machine keeps on GitHub reaches this one as a person
// brings it: the account set to GitHub (here a stand-in on 127.0.0.1), the
// tray's pull clicked, the snippet listed in its group in the main window,
// and its abbreviation typed in another program expanding to its text. The
// person's own gist on the same account stays out of the library.
#include "support/person.h"

#include "tvl_models/config.h"
#include "tvl_testing/gist_host_fake.h"

namespace tvl_person {
namespace {

class GistPull : public PersonTest {};

TEST_F(GistPull, TheTraysPullBringsASnippetFromTheAccountThatThenExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::GistHostFake github(tvl_testing::GistHostFake::Host::kGitHub, "ghp-person-0042");
  ASSERT_TRUE(github.start());
  github.add_gist("greetings", false,
                  {{"hey.txt", "hello from the other machine"},
                   {"tavrel-meta.json",
                    R"({"files":{"hey.txt":{"env":"plain","abbr":";hey","voice_alias":[]}},"tag":"letters","description":"greetings"})"}});
  const auto dotfiles = github.add_gist("my dotfiles", false, {{"vimrc", "set number"}});

  // The account as the Account page leaves it, and expansion as a person
  // who types abbreviations on their own has it.
  {
    auto db = open_store();
    ASSERT_TRUE(db);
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
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();

  ASSERT_EQ(tray_click("Download from Cloud (Pull)"), "");
  ASSERT_TRUE(says("[Tray] Cloud pull completed")) << output();
  EXPECT_TRUE(says(R"("message":"Pull completed: 1 created, 0 updated, 0 failed")")) << output();

  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "letters")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-snippet-list')?.innerText.includes('greetings')"))
      << page_text("main");
  EXPECT_FALSE(page_text("main").find("my dotfiles") != std::string::npos) << page_text("main");
  screenshot(main, "gist-pulled-snippet-listed");

  auto text = text_window();
  type(";hey");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "hello from the other machine"; }, 30s))
      << text->text() << "\n" << output();
  stop();
  EXPECT_EQ(github.gist(dotfiles)->files.at("vimrc"), "set number");
}

}  // namespace
}  // namespace tvl_person
