// The background sync as a person meets it: a WebDAV target saved on the
// settings' Account page, where auto-sync is on from the first start, and
// its interval shortened there; then a snippet made in the main window. The
// person presses no sync: a minute after the last edit the library is on
// the server, the Home bar showed the run busy, and its history lists it.
// The server is Debian's Apache with mod_dav on 127.0.0.1.
#include "webdav_person.h"

#include <regex>

namespace tvl_person {
namespace {

class AutoSync : public WebDavPersonTest {};

TEST_F(AutoSync, ASnippetMadeInTheMainWindowIsBackedUpAMinuteLaterWithoutAsking) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_apache());
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-bar-sync')")) << page_text("main");

  // Auto-sync found no lane at start; the saved target gives it one.
  ASSERT_NO_FATAL_FAILURE(save_webdav_target());
  EXPECT_TRUE(says("[AutoSync] Starting background auto sync task (backend = Some(WebDav))")) << output();

  // The interval, shortest the page allows, typed over the default and
  // saved with Enter: the page restarts the task.
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(click_element("settings", settings, "#setting-autoSyncSecond")) << page_text("settings");
  ASSERT_TRUE(page_holds("settings", "document.activeElement?.id === 'setting-autoSyncSecond'"));
  chord({XK_Control_L}, XK_a);
  type("60", 30ms);
  keys().tap(XK_Return);
  EXPECT_TRUE(says("[AutoSync] Stopping background auto sync task")) << output();
  EXPECT_EQ(open_store()->get_config().value().auto_sync_second, 60);

  // The Home bar is watched from now on: the run is over in a moment.
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(page_holds("main", "document.querySelector('.tvl-bar-sync')?.dataset.lane === 'webdav'"))
      << page_text("main");
  ASSERT_NO_FATAL_FAILURE(watch_sync_busy());
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", "hey", "made here"));
  EXPECT_FALSE(std::filesystem::exists(apache_.root() / "tavrel.json")) << "backed up before the window was over";

  ASSERT_TRUE(says("[AutoSync] WebDAV full sync completed: ", 150s)) << output();
  EXPECT_TRUE(std::filesystem::exists(apache_.root() / "tavrel.json"));
  EXPECT_TRUE(page_holds("main", "window.__busySeen === true")) << output();
  ASSERT_TRUE(click_element("main", main, ".tvl-bar-sync button[aria-expanded]"));
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-sync-history li[data-status=success]') !== null"))
      << page_text("main");
  screenshot(main, "auto-sync-history");
  stop();

  // The round waited out a minute of quiet after the last edit.
  const std::regex round(R"(\[AutoSync\] Starting full sync \(backend = WebDav, (\d+)s since last change\))");
  std::smatch m;
  const std::string all = output();
  ASSERT_TRUE(std::regex_search(all, m, round)) << all;
  EXPECT_GE(std::stoull(m[1]), 60u);
  const auto history = open_store()->get_sync_logs().value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().status, "success");
  EXPECT_EQ(history.back().message, "Backup uploaded successfully");
  EXPECT_TRUE(open_store()->get_snippets().value().size() >= 1);
}

}  // namespace
}  // namespace tvl_person
