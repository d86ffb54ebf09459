// The first start in an empty home: the guide shows the choices the start
// makes for the person (starting at log-in, usage statistics), switched on
// as the defaults have them, and a switch turned off there stays off. The
// start writes no login item before the person answered: the guide's switch
// writes it.
#include "support/person.h"

namespace tvl_person {
namespace {

class FirstRun : public PersonTest {};

TEST_F(FirstRun, TheGuideShowsTheLogInStartAndTheStatisticsAndTakesAChange) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u);
  const std::string choice = "document.querySelector('[data-first-run-choices] [data-setting=%s] input')";
  const auto of = [&](const char* key) {
    std::string expression = choice;
    expression.replace(expression.find("%s"), 2, key);
    return expression;
  };
  ASSERT_TRUE(page_holds("main", of("autostart") + "?.checked === true")) << page_text("main");
  EXPECT_TRUE(page_holds("main", of("analyticsEnabled") + "?.checked === true")) << page_text("main");
  screenshot(main, "first-run-guide");
  const auto entry = home().parent_path() / "config" / "autostart" / "com.tavrel.pro.desktop";
  EXPECT_FALSE(std::filesystem::exists(entry)) << "written before the person answered";
  // Off, then on again: the person's answer is the entry.
  ASSERT_TRUE(click_element("main", main, "[data-first-run-choices] [data-setting=autostart] input"));
  ASSERT_TRUE(page_holds("main", of("autostart") + "?.checked === false"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  ASSERT_TRUE(click_element("main", main, "[data-first-run-choices] [data-setting=autostart] input"));
  ASSERT_TRUE(page_holds("main", of("autostart") + "?.checked === true"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return std::filesystem::exists(entry); }, 10s));
  ASSERT_TRUE(click_element("main", main, "[data-first-run-choices] [data-setting=analyticsEnabled] input"));
  EXPECT_TRUE(page_holds("main", of("analyticsEnabled") + "?.checked === false"));
  stop();
  EXPECT_FALSE(open_store()->get_config().value().analytics_enabled);
}

}  // namespace
}  // namespace tvl_person
