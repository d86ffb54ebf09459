// A person searches the panel, reads its list for a while, and searches
// again: the program let go of what its searches made once they stopped,
// and the next search makes it again and lists what the first one did.
#include "windows_person.h"

#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class SearchAfterAPause : public WindowsPersonTest {};

// The texts of the rows the panel lists, in order.
constexpr const char* kListed =
    "JSON.stringify([...document.querySelectorAll('.tvl-search-results [role=option]')]"
    ".map(o => o.textContent))";

TEST_F(SearchAfterAPause, TheListAfterAPauseIsTheListBefore) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed_library();
  start();
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  auto text = text_window();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
  // A person looks that the search box shows the caret before typing.
  ASSERT_TRUE(page_holds("search", "document.activeElement === document.querySelector('.tvl-search-box')"))
      << page_text("search");

  // "r" is in three of the sample snippets.
  type("r");
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length === 3"))
      << page_text("search");
  const auto before = page("search", kListed);
  ASSERT_TRUE(before && before->is_string()) << page_text("search");
  screenshot(panel, "search-before-the-pause");

  // The person reads the list; meanwhile the program lets go of its view.
  ASSERT_TRUE(says("[Search] Let go of the view of", 60s)) << output();

  // The word typed again: the same rows, in the same order.
  keys().tap(XK_BackSpace);
  ASSERT_TRUE(page_holds("search", "document.querySelector('.tvl-search-box').value === ''")) << page_text("search");
  ASSERT_TRUE(page_holds("search", std::string(kListed) + " !== " + before->dump())) << page_text("search");
  type("r");
  EXPECT_TRUE(page_holds("search", std::string(kListed) + " === " + before->dump())) << page_text("search");
  screenshot(panel, "search-after-the-pause");
  stop();
}

}  // namespace
}  // namespace tvl_person
