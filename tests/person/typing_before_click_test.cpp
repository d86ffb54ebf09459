// Typing on into a field and clicking the next one at once, as a person
// who types fast does: every key typed before the click stays in the field
// it was typed in, and the keys after it go to the one clicked, however
// busy the page is with the keys before.
#include "support/person.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class TypingBeforeAClick : public PersonTest {};

TEST_F(TypingBeforeAClick, KeysStayInTheFieldTheyWereTypedIn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(page_holds("main", "document.hasFocus() && document.body.innerText.includes('New group')"));
  keys().tap(XK_Tab);
  keys().tap(XK_space);
  ASSERT_TRUE(page_holds("main", "document.activeElement?.tagName === 'INPUT'"));
  type("letters", 40ms);
  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('letters')"));
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().create_snippet_hotkey));
  // The person starts on the name once the new snippet's editor shows its
  // cursor there, not in the group's field that had it a moment before.
  ASSERT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name")));
  // The hand is on its way to the abbreviation while the name is typed,
  // and clicks there as the last key comes up.
  ASSERT_TRUE(point_at_field("main", main, "Abbreviation"));
  type("rich greeting", 30ms);
  click_here();
  // The next key comes a key's time after the click.
  std::this_thread::sleep_for(30ms);
  type(";ric", 30ms);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return field_value("main", "Abbreviation") == ";ric"; }, 20s))
      << "name \"" << field_value("main", "Snippet name") << "\", abbreviation \"" << field_value("main", "Abbreviation") << "\"";
  EXPECT_EQ(field_value("main", "Snippet name"), "rich greeting");
  screenshot(main, "typing-before-a-click");
  stop();
}

}  // namespace
}  // namespace tvl_person
