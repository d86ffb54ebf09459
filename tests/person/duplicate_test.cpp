// Duplicating a snippet keeps its abbreviation: the editor of either copy
// says that another snippet answers the same abbreviation, so the person
// knows to change one.
#include "support/person.h"
#include "support/snippet_store.h"

namespace tvl_person {
namespace {

class Duplicating : public PersonTest {};

TEST_F(Duplicating, TheCopyOfASnippetSaysItSharesTheAbbreviation) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{";sig", tvl_x11_test::kSignature}}));
  start();
  const ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "greetings")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "s")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[role=tabpanel] .tvl-file-panel')")) << page_text("main");
  EXPECT_FALSE(page_holds("main", "!!document.querySelector('[data-abbr-shared]')", 2s)) << "alone, it shares nothing";
  ASSERT_TRUE(click_text("main", main, "Duplicate")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('[data-abbr-shared]')?.innerText.includes(';sig')"))
      << page_text("main");
  screenshot(main, "duplicate-shares-abbreviation");
  stop();
}

}  // namespace
}  // namespace tvl_person
