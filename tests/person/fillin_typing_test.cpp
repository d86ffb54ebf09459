// A snippet with a field, typed into another program by a person who types
// on without pausing: the letters typed after the abbreviation, while the
// form is still coming up, are what the person meant for its first field,
// and they are all there, in order, once it shows. The form that is made
// for the first time and the one shown again both count, and so do keys
// that come from another program (an on-screen keyboard, a remote
// desktop), through the XTEST keyboard every program's synthetic keys
// share.
#include "support/person.h"
#include "support/snippet_store.h"

namespace tvl_person {
namespace {

class FillInTyping : public PersonTest {};

TEST_F(FillInTyping, LettersTypedOnWhileTheFormComesUpLandInItsFirstField) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(),
                                                    {{"qm1", "Shall we meet on %filltext&name=day%?"}}));
  start();
  auto text = text_window();
  tvl_x11_test::Keyboard screen_keyboard(tvl_x11_test::Keyboard::Source::SharedXTest);
  struct Round {
    std::string day;
    tvl_x11_test::Keyboard& keyboard;
  };
  std::string want;
  for (const auto& [day, keyboard] : {Round{"monday", screen_keyboard}, Round{"tuesday", keys()},
                                      Round{"wednesday", screen_keyboard}}) {
    SCOPED_TRACE(day);
    keyboard.type((want.empty() ? "qm1" : " qm1") + day, 67ms);
    ASSERT_NE(window("Fill in the snippet", 30s), 0u) << output();
    const std::string field = "document.getElementById('tvl-fillin-0')?.value";
    EXPECT_TRUE(page_holds("fillin", field + " === '" + day + "'", 10s))
        << "the field holds " << page("fillin", field).value_or(nullptr) << "\n" << output();
    chord({XK_Control_L}, XK_Return);
    want += (want.empty() ? "" : " ") + std::string("Shall we meet on ") + day + "?";
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == want; }, 30s))
        << text->text() << "\n" << output();
  }
  stop();
}

// A form whose snippet starts by pressing Tab, typed into the first of two
// fields: the abbreviation goes from the field it was typed in, then the
// Tab takes the caret on to the second, where the filled-in name lands (not
// the field as the snippet writes it).
TEST_F(FillInTyping, ASnippetThatStartsWithATabErasesTheAbbreviationBeforeMovingOn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(),
                                                    {{"qt2", "%clavier&key=tab%Dear %filltext&name=who%,"}}));
  start();
  tvl_x11_test::TextWindow form(TEXT_WINDOW_BINARY, dir().path(), {"", "--two-fields"});
  ASSERT_TRUE(form.wait_focused(60s)) << form.output();
  type("Hi qt2Ann");
  ASSERT_NE(window("Fill in the snippet", 30s), 0u) << output();
  const std::string field = "document.getElementById('tvl-fillin-0')?.value";
  EXPECT_TRUE(page_holds("fillin", field + " === 'Ann'", 10s))
      << "the field holds " << page("fillin", field).value_or(nullptr) << "\n" << output();
  chord({XK_Control_L}, XK_Return);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return form.second_text() == "Dear Ann,"; }, 30s))
      << "second field: " << form.second_text() << "\n" << output();
  EXPECT_EQ(form.text(), "Hi ") << output();
  screenshot(tvl_x11_test::find_window(display(), "text window", form.pid()), "fill-in-after-a-leading-tab");
  stop();
}

}  // namespace
}  // namespace tvl_person
