// The WebDAV back-up as a person sets it up and uses it: the server's
// address, user name and password typed on the settings' Account page and
// saved, then the tray's smart sync picked; the Home bar's sync buttons are
// busy while the run goes on and free again after it, the bar says the
// tray's run finished, and its history lists the run; the tray's upload runs
// only once its question is answered yes; a run that fails says why in a
// sentence on the bar's one line until a later run that works replaces it,
// and the Account page's own Sync in the same sentence, while "Last sync"
// names the last run that worked; a back-up emptied
// elsewhere is asked about, in words of its own, before it empties the
// library. The server is Debian's Apache with mod_dav on 127.0.0.1.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "webdav_person.h"

namespace tvl_person {
namespace {

class WebDavSync : public WebDavPersonTest {};

TEST_F(WebDavSync, TheTraysSyncShowsBusyOnTheHomeBarAndLandsInTheHistory) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_apache());

  set_tray_host(true);
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-bar-sync')")) << page_text("main");

  ASSERT_NO_FATAL_FAILURE(save_webdav_target());

  // The Home bar follows the saved lane; what it shows is watched from now
  // on, since a run on this machine is over in a moment.
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync')?.dataset.lane === 'webdav'"))
      << page_text("main");
  ASSERT_NO_FATAL_FAILURE(watch_sync_busy());

  EXPECT_EQ(tray_click("Smart Sync"), "");
  EXPECT_TRUE(page_holds("main", "window.__busySeen === true")) << output();
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-sync=full]')?.disabled === false"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync').innerText.includes('from the tray finished')"))
      << page_text("main");
  // The folder left empty on the page: the back-up lies at the server's root.
  EXPECT_TRUE(std::filesystem::exists(apache_.root() / "tavrel.json"));

  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync button[aria-expanded]"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-sync-history li[data-status=success]') !== null"))
      << page_text("main");
  screenshot(main, "webdav-sync-history");

  // The back-up's metadata made unreadable to the server, which then
  // answers 403 with a page of its own: the bar's Sync says so in a
  // sentence, on the bar's one line at 1280 pixels, and "Last sync" still
  // names the run that worked, a second earlier.
  const auto last_sync = [&] {
    return page("main", "document.querySelector('.tvl-bar-sync button[aria-expanded]')?.textContent").value_or(nullptr);
  };
  const auto worked = last_sync();
  const auto meta = apache_.root() / "tavrel.meta";
  const auto readable = std::filesystem::status(meta).permissions();
  std::filesystem::permissions(meta, std::filesystem::perms::none);
  std::this_thread::sleep_for(1100ms);
  resize(main, 1280, 800);
  // `said` in `element` of the page `label`, and nothing of the server's
  // page anywhere in `part`.
  const auto says_only = [&](const std::string& label, const std::string& element, const std::string& said,
                             const std::string& part) {
    EXPECT_TRUE(page_holds(label, "document.querySelector('" + element + "')?.textContent === '" + said + "'"))
        << page_text(label);
    EXPECT_TRUE(page_holds(label, "!/<|DOCTYPE/.test(document.querySelector('" + part + "').innerText)"))
        << page_text(label);
  };
  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync [data-sync=full]"));
  says_only("main", ".tvl-bar-sync [data-notice=error]", "Sync failed: The WebDAV server answered 403 Forbidden.",
            ".tvl-statusbar");
  EXPECT_TRUE(page_holds("main", "window.innerWidth <= 1280 && (() => { const bar = document.querySelector('.tvl-statusbar');"
                                 " const button = bar.querySelector('button').getBoundingClientRect().height;"
                                 " return bar.getBoundingClientRect().height < 2 * button; })()"))
      << page("main", "document.querySelector('.tvl-statusbar').getBoundingClientRect().height").value_or(nullptr);
  bar_parts_apart();
  EXPECT_EQ(last_sync(), worked);
  screenshot(main, "webdav-sync-failed-bar");
  // The Account page's own Sync says it in the same sentence.
  const ::Window account = account_page("[data-part=sync]");
  ASSERT_NE(account, 0u);
  // The window left open behind the main one, brought to the front.
  ASSERT_TRUE(focus(account));
  ASSERT_TRUE(click_text("settings", account, "Sync both ways"));
  says_only("settings", "[data-part=sync] [role=alert]", "The WebDAV server answered 403 Forbidden.", "[data-part=sync]");
  screenshot(account, "webdav-account-sync-failed");
  std::filesystem::permissions(meta, readable);

  // An upload over the back-up asks first: declined with Escape it runs
  // nothing, accepted with its OK key it runs and joins the history.
  EXPECT_EQ(tray_click("Upload to WebDAV"), "");
  ::Window ask = window("Upload to WebDAV");
  ASSERT_NE(ask, 0u) << output();
  ASSERT_TRUE(focus(ask));
  keys().tap(XK_Escape);
  EXPECT_TRUE(says("[Tray] WebDAV push cancelled")) << output();
  EXPECT_EQ(tray_click("Upload to WebDAV"), "");
  ask = window("Upload to WebDAV");
  ASSERT_NE(ask, 0u) << output();
  ASSERT_TRUE(focus(ask));
  chord({XK_Alt_L}, XK_o);
  // The tray's run that worked is the bar's one word now: the failure
  // before it is gone.
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]')?.textContent ==="
                                 " 'Upload from the tray finished.' &&"
                                 " document.querySelectorAll('.tvl-statusbar [role=alert]').length === 0"))
      << page_text("main") << output();
  // The person opens the history to see the run in it, the question
  // gone and the main window in front again. (The click on Sync above
  // closed it, as any click beside it does. Opened before the tray was
  // used, the click on it could come as the question came up: GTK gives
  // a window under a modal dialog no clicks, and in most runs on a loaded
  // machine the page took the click only after the upload had begun.)
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync button[aria-expanded=false]"));
  EXPECT_TRUE(page_holds("main", "document.querySelectorAll('.tvl-sync-history li[data-status=success]').length === 2"))
      << page_text("main") << output();
  // Read with the history the list shows.
  EXPECT_NE(last_sync(), worked);
  screenshot(main, "webdav-sync-bar-after-success");
  stop();
  const auto history = open_store()->get_sync_logs().value();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].status, "success");
  EXPECT_EQ(history[0].message, "Backup uploaded successfully");
  EXPECT_EQ(history[1].status, "error");
  EXPECT_EQ(history[2].status, "error");
}

// The back-up on the server is emptied elsewhere (its document holds a
// library of nothing, under a checksum that proves nothing). The Home
// bar's sync does not empty the library: it asks, as for any conflict, and
// keeping this computer's library puts it back on the server.
TEST_F(WebDavSync, ABackUpEmptiedElsewhereAsksBeforeItEmptiesTheLibrary) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_apache());
  start();
  ::Window main = main_window();
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", "zqw", "still here"));
  ASSERT_NO_FATAL_FAILURE(save_webdav_target());
  main = main_window();
  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main");

  std::ofstream(apache_.root() / "tavrel.json") << R"({"groups": [], "snippets": [], "files": []})";
  std::ofstream(apache_.root() / "tavrel.meta")
      << R"({"version": "2.0.0", "machine_id": "elsewhere", "timestamp": 4102444800, "checksum": "emptied"})";

  ASSERT_NO_FATAL_FAILURE(sync_from_home_bar(main, "webdav"));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-conflict')")) << page_text("main") << output();
  // The question says what keeping the back-up would do.
  EXPECT_TRUE(page_holds("main", "(() => { const t = document.querySelector('.tvl-conflict')?.innerText ?? '';"
                                 " return t.includes('The WebDAV back-up holds no library') &&"
                                 " t.includes('Empty this computer\\'s library'); })()"))
      << page_text("main");
  screenshot(main, "webdav-emptied-backup-asks");
  EXPECT_TRUE(page_holds("main", "document.body.innerText.includes('greeting')")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Keep this computer's library"));
  EXPECT_TRUE(page_holds("main", "!document.querySelector('.tvl-conflict') &&"
                                 " document.querySelector('.tvl-bar-sync [data-notice=ok]') !== null"))
      << page_text("main") << output();
  EXPECT_TRUE(page_holds("main", "document.body.innerText.includes('greeting')")) << page_text("main");
  stop();
  EXPECT_EQ(open_store()->get_snippets().value().size(), 1u);
  std::ifstream document(apache_.root() / "tavrel.json");
  const std::string uploaded((std::istreambuf_iterator<char>(document)), std::istreambuf_iterator<char>());
  EXPECT_NE(uploaded.find("still here"), std::string::npos);
}

}  // namespace
}  // namespace tvl_person
