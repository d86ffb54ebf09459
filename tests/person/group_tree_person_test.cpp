// The group tree as a person tidies a library: a group opened by its
// expander, a snippet carried from one group's list onto another group and
// a group carried above another, each group's count following; after a
// restart the library is as it was left. A snippet's row reads its
// abbreviation and first line, and the keyboard carries a snippet to another
// group as the pointer does.
#include <cstdlib>

#include <fmt/format.h>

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
  // Whether the row reading `text` is marked to take a drop at `place`.
  static std::string marked_for_drop(const std::string& text, const std::string& place) {
    return group_row(text) + "?.closest('[role=treeitem]')?.dataset.drop === " + nlohmann::json(place).dump();
  }
  // A snippet's row, found by its name.
  static std::string snippet_row(const std::string& text) {
    return "[...document.querySelectorAll('.tvl-snippet-list [role=option]')].find((e) => e.querySelector('.tvl-vrow-title')?.innerText.trim() === " +
           nlohmann::json(text).dump() + ")";
  }
  // The row's name, abbreviation and first line as a person reads them.
  std::string row_parts(const std::string& text) {
    return page("main", "(() => { const r = " + snippet_row(text) +
                            "; return r ? [...r.querySelectorAll('.tvl-vrow-title, .tvl-vrow-abbr, .tvl-vrow-preview')].map((e) => e.innerText.trim()).join(' | ') : '(no row)'; })()")
        .value_or(nlohmann::json("(no page)"))
        .dump();
  }
  // The program started on those groups: its main window, focused and
  // sized, once its tree shows them.
  ::Window start_on_groups() {
    seed_groups();
    if (HasFailure()) return 0;
    start();
    const ::Window main = window("Tavrel");
    EXPECT_NE(main, 0u) << output();
    EXPECT_TRUE(main != 0 && focus(main));
    if (main != 0) resize(main, 1280, 800);
    EXPECT_TRUE(rows_are("Mail 5, Work 0", 60s)) << tree_text();
    return main;
  }
  bool list_shows(const std::string& text, bool shown) {
    return page_holds("main", std::string(shown ? "!!" : "!") + snippet_row(text));
  }
};

TEST_F(PersonGroupTree, ASnippetAndAGroupDraggedInTheTreeMoveTheirCountsFollowAndStayAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ::Window main = start_on_groups();
  ASSERT_FALSE(HasFailure());

  // Work opened by its expander shows Clients.
  ASSERT_TRUE(click_element("main", main, "[aria-label='Expand Work']")) << page_text("main");
  ASSERT_TRUE(rows_are("Mail 5, Work 0, Clients 0")) << tree_text();

  // Thanks carried from Mail's list onto Clients.
  ASSERT_TRUE(click_text("main", main, "Mail")) << page_text("main");
  ASSERT_TRUE(list_shows("Thanks", true)) << page_text("main");
  screenshot(main, "group-tree-before-drag");
  // The hand lets go once the row shows it will take the drop: on a busy
  // machine the page draws the pointer's last steps late, and a release
  // before them lands where the page last saw it.
  ASSERT_TRUE(drag("main", main, snippet_row("Thanks"), group_row("Clients"), 0, marked_for_drop("Clients", "inside")))
      << page_text("main");
  EXPECT_TRUE(rows_are("Mail 4, Work 0, Clients 1")) << tree_text();
  EXPECT_TRUE(list_shows("Thanks", false)) << "still in Mail's list: " << page_text("main");
  EXPECT_TRUE(list_shows("Sign-off", true)) << page_text("main");

  // Clients carried onto Mail's upper edge comes out of Work, above Mail.
  ASSERT_TRUE(drag("main", main, group_row("Clients"), group_row("Mail"), -12, marked_for_drop("Mail", "before")))
      << page_text("main");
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

// How many of the tree's rows a person sees whole inside the tree's box,
// and how far the buttons under the tree start below that box (in pixels).
constexpr std::string_view kRowsSeen =
    "(() => { const t = document.querySelector('[role=tree][aria-label=Groups]').getBoundingClientRect();"
    " return [...document.querySelectorAll('[role=tree][aria-label=Groups] [role=treeitem]')]"
    ".filter((r) => { const b = r.getBoundingClientRect(); return b.height > 0 && b.top >= t.top && b.bottom <= t.bottom; }).length; })()";
constexpr std::string_view kButtonsBelowTheTree =
    "(() => { const t = document.querySelector('[role=tree][aria-label=Groups]').getBoundingClientRect();"
    " const bar = document.querySelector('.tvl-groups > .tvl-toolbar').getBoundingClientRect();"
    " const pane = document.querySelector('.tvl-groups').getBoundingClientRect();"
    " return [Math.round(bar.top - t.bottom), Math.round(pane.bottom - bar.bottom)]; })()";

// A library of forty groups in a window of ordinary height: the tree
// reaches down to the buttons under it, so a person sees fifteen and more
// groups at once (three before, in any window) and picks one far down
// without scrolling; a shorter window shows fewer, still down to the
// buttons; after a restart it is the same.
TEST_F(PersonGroupTree, ALongListOfGroupsFillsThePaneDownToItsButtons) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    auto root = db->get_root_group();
    ASSERT_TRUE(root && *root);
    for (int i = 1; i <= 40; ++i) ASSERT_TRUE(db->create_group(fmt::format("Team {:02}", i), (**root).key));
    ASSERT_TRUE(db->flush());
  }
  const auto rows_seen = [&] { return page("main", kRowsSeen).value_or(nlohmann::json(0)).get<int>(); };
  const auto buttons_below = [&] { return page("main", kButtonsBelowTheTree).value_or(nlohmann::json()).dump(); };
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "first start");
    if (restarted) {
      restart();
    } else {
      start();
    }
    const ::Window main = window("Tavrel");
    ASSERT_NE(main, 0u) << output();
    ASSERT_TRUE(focus(main));
    resize(main, 1280, 800);
    ASSERT_TRUE(page_holds("main", "document.querySelectorAll('[role=tree][aria-label=Groups] [role=treeitem]').length >= 20", 60s))
        << tree_text();
    const int seen = rows_seen();
    EXPECT_GE(seen, 15) << tree_text();
    // The tree ends where its buttons begin, and they sit at the pane's foot.
    const auto below = page("main", kButtonsBelowTheTree).value_or(nlohmann::json::array({-1, -1}));
    EXPECT_LE(std::abs(below[0].get<int>()), 2) << buttons_below();
    EXPECT_LE(below[1].get<int>(), 48) << buttons_below();
    ASSERT_TRUE(click_text("main", main, "Team 13")) << tree_text();
    EXPECT_TRUE(page_holds("main", group_row("Team 13") + "?.closest('[role=treeitem]')?.getAttribute('aria-selected') === 'true'"))
        << tree_text();
    screenshot(main, restarted ? "group-tree-fills-the-pane-after-restart" : "group-tree-fills-the-pane");
    resize(main, 1280, 520);
    ASSERT_TRUE(page_holds("main", "(() => { const n = " + std::string(kRowsSeen) + "; return n >= 6 && n < " + std::to_string(seen) + "; })()"))
        << rows_seen() << " rows seen " << buttons_below();
    EXPECT_TRUE(page_holds("main", "(() => { const [gap, foot] = " + std::string(kButtonsBelowTheTree) +
                                       "; return Math.abs(gap) <= 2 && foot <= 48; })()"))
        << buttons_below();
    if (restarted) screenshot(main, "group-tree-fills-a-short-window");
  }
  stop();
}

constexpr std::string_view kChosenIsSignOff = "document.querySelector('.tvl-vrow-active .tvl-vrow-title')?.innerText === 'Sign-off'";

TEST_F(PersonGroupTree, ARowShowsItsAbbreviationAndFirstLineAndTheKeyboardCarriesTheSnippetToAnotherGroup) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ::Window main = start_on_groups();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(click_text("main", main, "Mail")) << page_text("main");
  ASSERT_TRUE(list_shows("Sign-off", true)) << page_text("main");

  // Each row: the name, the abbreviation, the content's first line.
  EXPECT_EQ(row_parts("Sign-off"), R"("Sign-off | ;sig | Best regards,")");
  EXPECT_EQ(row_parts("Thanks"), R"("Thanks | ;ty | Thank you for your quick answer.")");
  screenshot(main, "snippet-rows-abbreviation-preview");

  // Thanks chosen, lifted with Space, stepped down over Mail onto Work and
  // dropped with Space.
  ASSERT_TRUE(click_text("main", main, "Thanks")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.activeElement?.matches('.tvl-snippet-list') && "
                                 "document.querySelector('.tvl-vrow-active .tvl-vrow-title')?.innerText === 'Thanks'"))
      << page_text("main");
  chord({}, XK_space);
  chord({}, XK_Down);
  chord({}, XK_Down);
  EXPECT_TRUE(page_holds("main", "document.querySelector('[data-drop]')?.innerText.includes('Work')")) << page_text("main");
  screenshot(main, "snippet-carried-by-keyboard");
  chord({}, XK_space);
  EXPECT_TRUE(rows_are("Mail 4, Work 1")) << tree_text();
  EXPECT_TRUE(list_shows("Thanks", false)) << "still in Mail's list: " << page_text("main");

  // Sign-off, once it shows chosen, lifted and stepped onto Work with no
  // pause between the keys, then put back with Escape: it stays, and stays
  // chosen.
  ASSERT_TRUE(click_text("main", main, "Sign-off")) << page_text("main");
  ASSERT_TRUE(page_holds("main", kChosenIsSignOff)) << page_text("main");
  chord({}, XK_space);
  chord({}, XK_Down);
  chord({}, XK_Down);
  EXPECT_TRUE(page_holds("main", "document.querySelector('[data-drop]')?.innerText.includes('Work')")) << page_text("main");
  chord({}, XK_Escape);
  EXPECT_TRUE(page_holds("main", "!document.querySelector('[data-drop]')")) << page_text("main");
  EXPECT_TRUE(rows_are("Mail 4, Work 1")) << tree_text();
  EXPECT_TRUE(page_holds("main", kChosenIsSignOff)) << page_text("main");
  screenshot(main, "snippet-keyboard-drag-cancelled");
  stop();
}

}  // namespace
}  // namespace tvl_person
