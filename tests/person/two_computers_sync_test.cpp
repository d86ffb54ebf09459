// One person, two computers, one WebDAV back-up (Debian's Apache with
// mod_dav on 127.0.0.1). Each computer has its own home, XDG folders and
// session bus; they take turns on the display, as one person sitting at
// one and then the other. A snippet made in the first computer's main
// window and synced from its Home bar reaches the second when it syncs: a
// computer that never synced and holds nothing simply receives the
// back-up, and the snippet's abbreviation typed in a text window there
// expands. Then the snippet is edited on both: the second computer's sync
// asks which to keep wherever it is started (Settings, the tray, the Home
// bar), telling each side by what it holds, and "Merge both" keeps the
// later edit in place and the other among the file's versions.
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

  // The conflict's question open on the page `label` of `window`, kept as
  // `name`: each side told by what it holds, read whole without scrolling
  // the question sideways, and what "Merge both" does said beside it.
  void conflict_asked(std::string_view label, ::Window window, const std::string& name) {
    ASSERT_TRUE(page_holds(label, "!!document.querySelector('.tvl-conflict')")) << page_text(label) << output();
    screenshot(window, name);
    EXPECT_EQ(page(label, "(() => { const d = document.querySelector('.tvl-conflict');"
                          " return d.scrollWidth <= d.clientWidth; })()"),
              nlohmann::json(true));
    for (const char* side : {"local", "remote"}) {
      EXPECT_TRUE(page_holds(label, std::string("document.querySelector('.tvl-conflict [data-side=") + side +
                                        "]')?.innerText.startsWith('1 snippet in 1 group, last changed ')"))
          << page_text(label);
    }
    EXPECT_TRUE(page_holds(label, "document.querySelector('.tvl-conflict').innerText"
                                  ".includes('snippets deleted on one side come back')"));
  }
  // The question put off: it goes, and nothing is written.
  void decide_later(std::string_view label, ::Window window) {
    ASSERT_TRUE(click_text(label, window, "Decide later"));
    EXPECT_TRUE(page_holds(label, "!document.querySelector('.tvl-conflict')")) << page_text(label);
  }

  // The stored text of the snippet's file; empty without one.
  std::string stored_greeting() const {
    return stored_content(kAbbr);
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

  // The second computer has never synced and holds nothing: its sync
  // takes the back-up without a question.
  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  start();
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(save_webdav_target());
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  EXPECT_TRUE(page_holds("main", "!document.querySelector('.tvl-conflict') &&"
                                 " document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main") << output();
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

  // Both changed since the second's last sync, its edit open in the
  // editor. Settings' sync asks in the Settings window, the tray's in the
  // main window; both are put off. The Home bar's asks too, and "Merge
  // both" keeps the first's later edit in place, the second's among the
  // file's versions, and names the snippet.
  ASSERT_NO_FATAL_FAILURE(use_computer("second"));
  set_tray_host(true);
  start();
  main = main_window();
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) << page_text("main");
  ASSERT_TRUE(click_element("main", main, "[data-group-key]"));
  ASSERT_TRUE(click_text("main", main, "greeting")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.querySelector('textarea[name=content]')?.value === "
                                 "'sent from the first and the second'"))
      << page_text("main");
  const ::Window settings = account_page("[data-part=sync]");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(click_text("settings", settings, "Sync both ways"));
  ASSERT_NO_FATAL_FAILURE(conflict_asked("settings", settings, "two-computers-settings-asks"));
  ASSERT_NO_FATAL_FAILURE(decide_later("settings", settings));
  main = main_window();
  EXPECT_EQ(tray_click("Smart Sync"), "");
  ASSERT_NO_FATAL_FAILURE(conflict_asked("main", main, "two-computers-tray-asks"));
  ASSERT_NO_FATAL_FAILURE(decide_later("main", main));
  bar_parts_apart();
  EXPECT_EQ(stored_greeting(), "sent from the first and the second");

  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  ASSERT_NO_FATAL_FAILURE(conflict_asked("main", main, "two-computers-both-edited"));
  ASSERT_TRUE(click_text("main", main, "Merge both"));
  EXPECT_TRUE(page_holds("main", "!document.querySelector('.tvl-conflict') &&"
                                 " document.querySelector('.tvl-bar-sync [data-notice=ok]')?.innerText"
                                 ".includes('changed on both sides, the other text kept as a version: \"greeting\"')"))
      << page_text("main") << output();
  EXPECT_TRUE(page_holds("main", "document.querySelector('textarea[name=content]')?.value === "
                                 "'sent from the first and the first again'"))
      << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Versions"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-version')?.innerText.includes('sync-merge')"))
      << page_text("main");
  screenshot(main, "two-computers-merged");
  stop();
  EXPECT_EQ(stored_greeting(), "sent from the first and the first again");
  const auto db = open_store();
  std::vector<std::string> kept;
  const auto files = db->get_files().value();
  for (const auto& file : files) {
    if (file.abbr != kAbbr) continue;
    const auto versions = db->list_file_versions(file.key, 0).value();
    for (const auto& version : versions) kept.push_back(version.content);
  }
  EXPECT_EQ(kept, std::vector<std::string>{"sent from the first and the second"});
  const auto history = db->get_sync_logs().value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].status, "success");
  EXPECT_NE(history[0].message.find("\"greeting\""), std::string::npos) << history[0].message;
}

}  // namespace
}  // namespace tvl_person
