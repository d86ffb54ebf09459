// The main window as a person keeps it: the layout after a restart as it
// was, the editor's fields whole in a window 800 px wide, and the buttons at
// the foot of the snippet list answering to the lower edge; a saved version
// compared with the content typed on since, the words typed marked; the list
// and the group's count following each change at once, and dates written as
// the desktop's time locale writes them.
#include "windows_person.h"
#include "support/snippet_store.h"

namespace tvl_person {
namespace {

class PersonMainWindow : public WindowsPersonTest {
 protected:
  // The group clicked, then its first snippet; the editor shows it.
  bool open_first_snippet(::Window main) {
    if (!page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) return false;
    if (!click_element("main", main, "[data-group-key]")) return false;
    if (!page_holds("main", "!!document.querySelector('.tvl-snippet-list [role=option]')")) return false;
    if (!click_element("main", main, ".tvl-snippet-list [role=option]")) return false;
    return page_holds("main", "!!document.querySelector('main.tvl-editor-pane input')");
  }

  // Whether the status bar spans the window and the editor column is there.
  static constexpr std::string_view kWholeLayout =
      "(() => { const bar = document.querySelector('.tvl-statusbar');"
      " const editor = document.querySelector('main.tvl-editor-pane');"
      " return !!bar && !!editor && bar.getBoundingClientRect().width >= document.documentElement.clientWidth - 1"
      " && editor.getBoundingClientRect().width > 300; })()";

  // Whether every field of the editor is whole inside it, and the editor
  // wide enough to read them.
  static constexpr std::string_view kFieldsWhole =
      "(() => { const pane = document.querySelector('main.tvl-editor-pane'); if (!pane) return false;"
      " const p = pane.getBoundingClientRect();"
      " return p.width >= 360 && [...pane.querySelectorAll('input[type=text], select, textarea')].every((e) => {"
      " const r = e.getBoundingClientRect(); return r.width > 60 && r.left >= p.left - 1 && r.right <= p.right + 1; }); })()";
};

// The library's list shows a snippet as the person gets it: a fill-in
// snippet with its field by its name, never the template's syntax.
TEST_F(PersonMainWindow, TheSnippetListPreviewsWhatThePersonGets) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(
      store_dir(), {{"qm1", "Shall we meet on %filltext&name=day&default=Monday%?"}}));
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) << page_text("main");
  ASSERT_TRUE(click_element("main", main, "[data-group-key]"));
  const std::string row = "document.querySelector('.tvl-snippet-list [role=option]')?.innerText";
  EXPECT_TRUE(page_holds("main", row + "?.includes('Shall we meet on day?')")) << page("main", row).value_or(nullptr);
  EXPECT_FALSE(page_text("main").contains("%filltext")) << page_text("main");
  screenshot(main, "snippet-list-preview");
  stop();
}

TEST_F(PersonMainWindow, AfterARestartTheLayoutIsAsBeforeNarrowTheFieldsAreWholeAndDeleteAnswersToItsLowerEdge) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  ASSERT_TRUE(open_first_snippet(main)) << page_text("main");
  EXPECT_TRUE(page_holds("main", kWholeLayout));

  // After the restart the same panes, the editor's column with them.
  restart();
  main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  EXPECT_TRUE(page_holds("main", kWholeLayout)) << "after a restart: " << page_text("main");
  screenshot(main, "layout-after-restart");

  // 800 px wide, a snippet open: every field of the editor whole.
  const auto [width, height] = resize(main, 800, 600);
  EXPECT_EQ(width, 800);
  ASSERT_TRUE(open_first_snippet(main)) << page_text("main");
  EXPECT_TRUE(page_holds("main", kFieldsWhole)) << "fields cut at 800 px";
  screenshot(main, "editor-at-800");

  // The Delete button of the chosen snippet, pressed near its lower edge.
  const auto button = button_box("main", "Delete snippet");
  ASSERT_TRUE(button) << page_text("main");
  const auto [left, top, w, h] = *button;
  click(main, left + w / 2, top + h - 3);
  EXPECT_TRUE(page_holds("main", "document.body.innerText.includes('Delete this snippet')", 10s))
      << "the lower half of Delete snippet did not answer";
  stop();
}

TEST_F(PersonMainWindow, WordsTypedAfterSavingAVersionAreMarkedInTheComparison) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  ASSERT_TRUE(open_first_snippet(main)) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Versions")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Save version")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "[...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Compare')")) << page_text("main");

  // Typed on at the end of the content, then the version compared with it.
  ASSERT_TRUE(click_element("main", main, "[aria-label=Content]")) << page_text("main");
  chord({XK_Control_L}, XK_End);
  type(" and more");
  ASSERT_TRUE(click_text("main", main, "Compare")) << page_text("main");
  EXPECT_TRUE(page_holds("main",
                         "[...document.querySelectorAll('.tvl-diff ins')].map((w) => w.textContent).join('') === ' and more'"
                         " && !document.querySelector('.tvl-diff del')"))
      << page_text("main");
  screenshot(main, "version-compared-by-words");
  stop();
}

// A person searching the list makes a new snippet, names its abbreviation
// and saves a version: the new snippet is in the list with the abbreviation
// just typed, its group counts it, and the version's date reads as the
// desktop writes dates (British here, under an interface in American).
TEST_F(PersonMainWindow, TheListAndCountsFollowEachChangeAndDatesReadAsTheDesktopWritesThem) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  start({.env = {"LC_TIME=en_GB.UTF-8"}});
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  resize(main, 1280, 800);
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) << page_text("main");
  ASSERT_TRUE(click_element("main", main, "[data-group-key]"));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-snippet-list [role=option]')")) << page_text("main");
  const std::string count = "+document.querySelector('[role=treeitem][aria-selected=true] .tvl-count')?.dataset.count";
  const auto before = page("main", count);
  ASSERT_TRUE(before && before->is_number()) << page_text("main");
  const std::string rows = "document.querySelectorAll('.tvl-snippet-list [role=option]').length";

  // A search that finds nothing, then a new snippet from the list's button.
  ASSERT_TRUE(fill_field("main", main, "input.tvl-search", "zzzq"));
  ASSERT_TRUE(page_holds("main", rows + " === 0")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "New snippet")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name"))) << page_text("main");
  type("Greeting");
  EXPECT_TRUE(page_holds("main", "document.querySelector('input.tvl-search').value === '' && " + rows + " > 0"))
      << "the search hid the new snippet: " << page_text("main");
  EXPECT_TRUE(page_holds("main", count + " === " + std::to_string(before->get<int>() + 1)))
      << "count " << page("main", count).value_or(nullptr) << " after one more snippet";

  ASSERT_TRUE(fill_labelled_field("main", main, "Abbreviation", ";hey"));
  keys().tap(XK_Tab);
  EXPECT_TRUE(page_holds("main", "[...document.querySelectorAll('.tvl-snippet-list .tvl-vrow-abbr')].some((k) => k.innerText === ';hey')"))
      << page("main", "document.querySelector('.tvl-snippet-list').innerText").value_or(nullptr);

  ASSERT_TRUE(click_text("main", main, "Versions")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Save version")) << page_text("main");
  // Day, month, year: the British order.
  const std::string today =
      "(() => { const d = new Date(); const two = (n) => String(n).padStart(2, '0');"
      " return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`; })()";
  EXPECT_TRUE(page_holds("main", "new RegExp(`${" + today + "}, \\\\d{2}:\\\\d{2}:\\\\d{2} ·`).test(document.body.innerText)"))
      << page("main", today).value_or(nullptr) << "\n" << page_text("main");
  screenshot(main, "list-after-changes");
  stop();
}

}  // namespace
}  // namespace tvl_person
