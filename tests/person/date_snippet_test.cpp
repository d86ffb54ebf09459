// A snippet with today's date, as the editor's "Today's date" writes it,
// typed into another program: the date is written at once, in its format,
// and no fill-in window comes up for it, since it has nothing to ask. The
// desktop has no sound server, which the log says once.
#include "support/person.h"
#include "support/snippet_store.h"

#include <ctime>


namespace tvl_person {
namespace {

class DateSnippet : public PersonTest {};

std::string today(const char* pattern) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, pattern, &local));
}

TEST_F(DateSnippet, TodaysDateIsWrittenAtOnceWithoutAForm) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(
      store_dir(), {{"qd1", "Dear Sam, today is %date%."}, {"qt2", "at %date&format=YYYY/MM/DD%"}}));
  start();
  auto text = text_window();
  type("qd1");
  const std::string first = "Dear Sam, today is " + today("%Y-%m-%d") + ".";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == first; }, 30s)) << text->text() << "\n" << output();
  // Seen it come, the person types the next.
  type(" qt2");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == first + " at " + today("%Y/%m/%d"); }, 30s))
      << text->text() << "\n" << output();
  EXPECT_EQ(window("Fill in the snippet", 1s), 0u) << "a form with nothing to fill came up";
  // This desktop has no sound server: the log says so once, not at every
  // expansion.
  EXPECT_EQ(times_said("[Sound] Failed to play"), 1u) << output();
  EXPECT_TRUE(has_focus(tvl_x11_test::find_window(display(), "text window")));
  stop();
}

}  // namespace
}  // namespace tvl_person
