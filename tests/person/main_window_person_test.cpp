// The main window as a person keeps it: the layout after a restart as it
// was, the editor's fields whole in a window 800 px wide, and the buttons at
// the foot of the snippet list answering to the lower edge; a saved version
// compared with the content typed on since, the words typed marked.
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

}  // namespace
}  // namespace tvl_person
