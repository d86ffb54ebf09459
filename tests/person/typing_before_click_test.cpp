// Typing on into a field and clicking the next one at once, as a person
// who types fast does: every key typed before the click stays in the field
// it was typed in, and the keys after it go to the one clicked.
#include "support/person.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class TypingBeforeAClick : public PersonTest {
 protected:
  // A script that finds the editor's field labelled `label` as `e` and
  // answers `answer` of it.
  static std::string of_field(const std::string& label, const std::string& answer) {
    return "(() => { const l = [...document.querySelectorAll('label')].find((l) => l.innerText.trim() === " +
           nlohmann::json(label).dump() + "); const e = l && (l.control ?? l.parentElement.querySelector('input')); " +
           answer + " })()";
  }
  // The value of that field.
  std::string field(const std::string& label) {
    const auto value = page("main", of_field(label, "return e ? e.value : null;"));
    return value && value->is_string() ? value->get<std::string>() : std::string("(no field)");
  }
  // A click in the middle of that field.
  void click_field(::Window main, const std::string& label) {
    const auto box = page("main", of_field(label, "const r = e.getBoundingClientRect();"
                                                  " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"));
    ASSERT_TRUE(box && box->is_array()) << label;
    click(main, (*box)[0].get<int>(), (*box)[1].get<int>());
  }
};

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
  ASSERT_TRUE(page_holds("main", of_field("Snippet name", "return !!e && document.activeElement === e;")));
  type("rich greeting", 30ms);
  click_field(main, "Abbreviation");
  // The next key comes a key's time after the click.
  std::this_thread::sleep_for(30ms);
  type(";ric", 30ms);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return field("Abbreviation") == ";ric"; }, 20s))
      << "name \"" << field("Snippet name") << "\", abbreviation \"" << field("Abbreviation") << "\"";
  EXPECT_EQ(field("Snippet name"), "rich greeting");
  stop();
}

}  // namespace
}  // namespace tvl_person
