// One person, two computers, one WebDAV back-up (Debian's Apache with
// mod_dav on 127.0.0.1). Each computer has its own home, XDG folders and
// session bus; they take turns on the display, as one person sitting at
// one and then the other. A snippet made in the first computer's main
// window and synced from its Home bar reaches the second when it syncs: a
// computer that never synced asks which library to keep, the back-up is
// chosen, and the snippet's abbreviation typed in a text window there
// expands. Then the snippet is edited on both: the second computer's sync
// asks again, and the choice settles it.
#include "webdav_person.h"

namespace tvl_person {
namespace {

constexpr std::string_view kAbbr = "zqw";

class TwoComputers : public WebDavPersonTest {
 protected:
  // The snippet "greeting" of the group "letters" opened, the caret at the
  // end of its text, and `words` typed there.
  void add_to_greeting(::Window main, const std::string& words) {
    ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) << page_text("main");
    ASSERT_TRUE(click_element("main", main, "[data-group-key]")) << page_text("main");
    ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-snippet-list [role=option]')")) << page_text("main");
    ASSERT_TRUE(click_text("main", main, "greeting")) << page_text("main");
    ASSERT_TRUE(page_holds("main", "!!document.querySelector('textarea[name=content]')")) << page_text("main");
    ASSERT_TRUE(click_element("main", main, "textarea[name=content]"));
    chord({XK_Control_L}, XK_End);
    type(words, 40ms);
    // On to the next field, which keeps what was typed.
    keys().tap(XK_Tab);
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return stored_greeting().ends_with(words); }, 20s)) << stored_greeting();
  }

  // The conflict's question in the Home bar, kept as `name`, answered with
  // "Keep the back-up": the question goes and the bar says it finished.
  void keep_the_backup(::Window main, const std::string& name) {
    ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-conflict')")) << page_text("main");
    screenshot(main, name);
    // Each side's machine id is read whole, without scrolling the question
    // sideways.
    EXPECT_EQ(page("main", "(() => { const d = document.querySelector('.tvl-conflict');"
                           " return d.scrollWidth <= d.clientWidth; })()"),
              nlohmann::json(true));
    ASSERT_TRUE(click_text("main", main, "Keep the back-up"));
    EXPECT_TRUE(page_holds("main", "!document.querySelector('.tvl-conflict') &&"
                                   " document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
        << page_text("main") << output();
  }

  // The stored text of the snippet's file; empty without one.
  std::string stored_greeting() const {
    const auto db = open_store();
    if (!db) return {};
    const auto files = db->get_files();
    if (!files) return {};
    for (const auto& file : *files)
      if (file.abbr == kAbbr) return file.content;
    return {};
  }
};

TEST_F(TwoComputers, ASnippetSyncedFromOneExpandsOnTheOtherAndEditsOnBothAskWhichToKeep) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_apache());

  // The first computer: a group and a snippet made with the keyboard, the
  // back-up set up, then "Sync" on the Home bar.
  ASSERT_NO_FATAL_FAILURE(use_computer("first"));
  start();
  ::Window main = main_window();
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", std::string(kAbbr), "sent from the first"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return stored_greeting() == "sent from the first"; }, 20s))
      << stored_greeting();
  ASSERT_NO_FATAL_FAILURE(save_webdav_target());
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main");
  screenshot(main, "two-computers-first-synced");
  ASSERT_TRUE(std::filesystem::exists(apache_.root() / "tavrel.json"));
  stop();

  // The second computer has never synced: its sync asks, and the back-up
  // is kept.
  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  start();
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(save_webdav_target());
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  ASSERT_NO_FATAL_FAILURE(keep_the_backup(main, "two-computers-second-asks"));
  EXPECT_TRUE(page_holds("main", "document.body.innerText.includes('letters')")) << page_text("main");
  {
    auto text = text_window();
    type(std::string(kAbbr) + " ");
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text().find("sent from the first") != std::string::npos; },
                                         20s))
        << text->text() << "\n" << output();
    EXPECT_EQ(text->text().find(kAbbr), std::string::npos) << text->text();
  }
  ASSERT_NO_FATAL_FAILURE(add_to_greeting(main_window(), " and the second"));
  stop();

  // Edited on the first too, which syncs over its own last sync: an upload.
  ASSERT_NO_FATAL_FAILURE(use_computer("first"));
  start();
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(add_to_greeting(main, " and the first again"));
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main");
  stop();

  // Both changed since the second's last sync: its window asks which to
  // keep, and keeping the back-up brings the first's edit.
  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  start();
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  ASSERT_NO_FATAL_FAILURE(keep_the_backup(main, "two-computers-both-edited"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return stored_greeting() == "sent from the first and the first again"; },
                                       20s))
      << stored_greeting();
  stop();
  const auto history = open_store()->get_sync_logs().value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].status, "success");
}

}  // namespace
}  // namespace tvl_person
