// The search panel as a person uses it from another program: its hot key
// opens it, a word typed lists the snippets that match, the arrows move the
// choice along the list, and Enter puts the chosen snippet's text into the
// program they came from.
#include "windows_person.h"

#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class SearchPanel : public WindowsPersonTest {};

TEST_F(SearchPanel, AWordTypedListsItsSnippetsTheArrowsChooseAndEnterPutsTheTextIn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  start();
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  auto text = text_window("mine ");
  chord({XK_Control_L}, XK_End);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";

  // "r" is in three of the sample snippets; the second one down is chosen.
  type("r");
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length >= 3")) << page_text("search");
  keys().tap(XK_Down);
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('[role=option][aria-selected=true]').length === 1"
                                   " && document.querySelector('[role=option]:nth-child(2)').getAttribute('aria-selected') === 'true'"))
      << page_text("search");
  const auto chosen = page("search", "document.querySelector('.tvl-search-preview pre')?.textContent ?? ''");
  ASSERT_TRUE(chosen && chosen->is_string() && !chosen->get<std::string>().empty()) << page_text("search");
  screenshot(panel, "search-chosen");
  keys().tap(XK_Return);
  const std::string expected = "mine " + chosen->get<std::string>();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == expected; }, 30s)) << text->text() << " / " << expected;
  stop();
}

}  // namespace
}  // namespace tvl_person
