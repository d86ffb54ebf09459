// The group tree as a person tidies a library: a group opened by its
// expander, a snippet carried from one group's list onto another group and
// a group carried above another, each group's count following; after a
// restart the library is as it was left.
#include "windows_person.h"

namespace tvl_person {
namespace {

class PersonGroupTree : public WindowsPersonTest {
 protected:
  // The sample library's "Mail", then "Work" holding "Clients".
  void seed_groups() {
    seed_library();
    auto db = open_store();
    ASSERT_TRUE(db);
    auto root = db->get_root_group();
    ASSERT_TRUE(root && *root);
    auto work = db->create_group("Work", (**root).key);
    ASSERT_TRUE(work);
    ASSERT_TRUE(db->create_group("Clients", work->key));
    ASSERT_TRUE(db->flush());
  }

  // The tree's rows as a person reads them: each group's name and count.
  static constexpr std::string_view kRows =
      "[...document.querySelectorAll('[role=tree][aria-label=Groups] [role=treeitem]')]"
      ".map((r) => r.querySelector('.tvl-row').innerText.trim() + ' ' + r.querySelector('.tvl-count').innerText.trim())"
      ".join(', ')";

  std::string tree_text() { return page("main", kRows).value_or(nlohmann::json("(no page)")).dump(); }

  bool rows_are(const std::string& rows, std::chrono::milliseconds timeout = 10s) {
    return page_holds("main", std::string(kRows) + " === " + nlohmann::json(rows).dump(), timeout);
  }

  // The group row or snippet row reading `text`.
  static std::string group_row(const std::string& text) {
    return "[...document.querySelectorAll('[data-group-key]')].find((e) => e.innerText.trim() === " + nlohmann::json(text).dump() + ")";
  }
  static std::string snippet_row(const std::string& text) {
    return "[...document.querySelectorAll('.tvl-snippet-list [role=option]')].find((e) => e.innerText.trim() === " +
           nlohmann::json(text).dump() + ")";
  }
  bool list_shows(const std::string& text, bool shown) {
    return page_holds("main", std::string(shown ? "!!" : "!") + snippet_row(text));
  }
};

TEST_F(PersonGroupTree, ASnippetAndAGroupDraggedInTheTreeMoveTheirCountsFollowAndStayAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_groups();
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  ASSERT_TRUE(rows_are("Mail 5, Work 0", 60s)) << tree_text();

  // Work opened by its expander shows Clients.
  ASSERT_TRUE(click_element("main", main, "[aria-label='Expand Work']")) << page_text("main");
  ASSERT_TRUE(rows_are("Mail 5, Work 0, Clients 0")) << tree_text();

  // Thanks carried from Mail's list onto Clients.
  ASSERT_TRUE(click_text("main", main, "Mail")) << page_text("main");
  ASSERT_TRUE(list_shows("Thanks", true)) << page_text("main");
  screenshot(main, "group-tree-before-drag");
  ASSERT_TRUE(drag("main", main, snippet_row("Thanks"), group_row("Clients"))) << page_text("main");
  EXPECT_TRUE(rows_are("Mail 4, Work 0, Clients 1")) << tree_text();
  EXPECT_TRUE(list_shows("Thanks", false)) << "still in Mail's list: " << page_text("main");
  EXPECT_TRUE(list_shows("Sign-off", true)) << page_text("main");

  // Clients carried onto Mail's upper edge comes out of Work, above Mail.
  ASSERT_TRUE(drag("main", main, group_row("Clients"), group_row("Mail"), -12)) << page_text("main");
  EXPECT_TRUE(rows_are("Clients 1, Mail 4, Work 0")) << tree_text();
  EXPECT_TRUE(page_holds("main", "!document.querySelector(\"[aria-label='Expand Work'], [aria-label='Collapse Work']\")"))
      << "Work still shows an expander";
  screenshot(main, "group-tree-after-drags");

  // After a restart: the same tree, Thanks in Clients.
  restart();
  main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  EXPECT_TRUE(rows_are("Clients 1, Mail 4, Work 0", 60s)) << tree_text();
  ASSERT_TRUE(click_text("main", main, "Clients")) << page_text("main");
  EXPECT_TRUE(list_shows("Thanks", true)) << page_text("main");
  ASSERT_TRUE(click_element("main", main, ".tvl-snippet-list [role=option]")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "!!document.querySelector('main.tvl-editor-pane input')")) << page_text("main");
  screenshot(main, "main-window-new-look");
  stop();
}

}  // namespace
}  // namespace tvl_person
