// What the background sync waits on: the person's own changes to the
// library, as the program's data-change clock records them (its Trace
// lines): each save the person makes in the main window stamps it once,
// whatever the start-up's own writes stamped before.
#include "support/person.h"

#include <thread>

namespace tvl_person {
namespace {

constexpr std::string_view kStamp = "[AutoSync] Data changed, reset sync timer to ";

class PersonDataChange : public PersonTest {
 protected:
  // The stamps said so far, once no new one has come for two seconds: a
  // save that stamped twice shows both.
  std::size_t settled_stamps() {
    std::size_t seen = times_said(kStamp);
    for (int quiet = 0; quiet < 4; ++quiet) {
      std::this_thread::sleep_for(500ms);
      const std::size_t now = times_said(kStamp);
      if (now != seen) quiet = -1;
      seen = now;
    }
    return seen;
  }
  // The stamps once at least `expected` have come (or a minute has passed)
  // and then no more for two seconds.
  std::size_t stamps_reaching(std::size_t expected) {
    (void)tvl_x11_test::eventually([&] { return times_said(kStamp) >= expected; }, 60s);
    return settled_stamps();
  }
};

TEST_F(PersonDataChange, EachSaveInTheMainWindowStampsTheClockOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start({.env = {"TAVREL_LOG_LEVEL=trace"}});
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  const std::string new_group = ".tvl-group-tree [role=toolbar] button";
  ASSERT_TRUE(page_holds("main", "document.querySelector('" + new_group + "') !== null"))
      << page_text("main");
  // The start-up's own writes (its maintenance, the pages' first reads)
  // stamp the clock before the person does anything.
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        return times_said("[Setup] Built clipboard index with") +
                   times_said("[Setup] Clipboard index build skipped") >
               0;
      },
      60s))
      << output();
  std::size_t stamps = settled_stamps();

  // An empty library: a group first, named and made with Enter.
  ASSERT_TRUE(click_element("main", main, new_group));
  ASSERT_TRUE(
      page_holds("main", "document.activeElement && document.activeElement.type === 'text'"))
      << page_text("main");
  type("greetings");
  keys().tap(XK_Return);
  EXPECT_EQ(stamps_reaching(stamps + 1), stamps + 1) << "making the group\n" << output();
  stamps = times_said(kStamp);

  // A snippet in it: the editor opens on it with its name field in focus.
  const std::string new_snippet = ".tvl-snippet-pane [role=toolbar] button";
  ASSERT_TRUE(page_holds("main", "document.querySelector('" + new_snippet + "') !== null"))
      << page_text("main");
  ASSERT_TRUE(click_element("main", main, new_snippet));
  ASSERT_TRUE(
      page_holds("main", "document.activeElement && document.activeElement.name === 'description'"))
      << page_text("main");
  EXPECT_EQ(stamps_reaching(stamps + 1), stamps + 1) << "making the snippet\n" << output();
  stamps = times_said(kStamp);

  // Its name, saved with Enter.
  type("hello");
  keys().tap(XK_Return);
  EXPECT_EQ(stamps_reaching(stamps + 1), stamps + 1) << "saving its name\n" << output();
  screenshot(main, "data-change-saved");

  stop();
  const auto store = open_store();
  ASSERT_NE(store, nullptr);
  const auto snippets = store->get_snippets();
  ASSERT_TRUE(snippets.has_value());
  ASSERT_EQ(snippets->size(), 1u);
  EXPECT_EQ(snippets->front().description, "hello");
}

}  // namespace
}  // namespace tvl_person
