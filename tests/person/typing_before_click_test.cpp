// Typing on into a field and clicking the next one at once, as a person
// who types fast does: every key typed before the click stays in the field
// it was typed in, and the keys after it go to the one clicked, however
// busy the page is with the keys before.
#include <algorithm>
#include <iostream>

#include "support/person.h"
#include "tvl_models/config.h"
#include "tvl_testing/ibus_daemon.h"

namespace tvl_person {
namespace {

class TypingBeforeAClick : public PersonTest {
 protected:
  // The main window with a group made and a new snippet's editor open,
  // its cursor in the name.
  ::Window open_a_new_snippet(const Start& how) {
    start(how);
    const ::Window main = window("Tavrel");
    EXPECT_TRUE(focus(main));
    EXPECT_TRUE(page_holds("main", "document.hasFocus() && document.body.innerText.includes('New group')"));
    keys().tap(XK_Tab);
    keys().tap(XK_space);
    EXPECT_TRUE(page_holds("main", "document.activeElement?.tagName === 'INPUT'"));
    type("letters", 40ms);
    keys().tap(XK_Return);
    EXPECT_TRUE(page_holds("main", "document.body.innerText.includes('letters')"));
    EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().create_snippet_hotkey));
    // The person starts on the name once the new snippet's editor shows its
    // cursor there, not in the group's field that had it a moment before.
    EXPECT_TRUE(page_holds("main", "document.activeElement === " + field_expression("Snippet name")));
    return main;
  }

  // The same under `ibus`, the program's input method.
  ::Window open_a_new_snippet_under(const tvl_testing::IbusDaemon& ibus) {
    Start how;
    for (const auto& [name, value] : ibus.client_env()) how.env.push_back(name + "=" + value);
    const ::Window main = open_a_new_snippet(how);
    EXPECT_NE(ibus.focused_input_context(), "") << "the program's input method is not ibus";
    return main;
  }

  // In the new snippet, the name typed at 30 ms a key with the hand on
  // its way to the abbreviation, a click there as the last key comes up,
  // and the abbreviation a key's time after the click: each in its field.
  // With `behind`, the program's input method: its daemon is left without
  // a turn (as on a loaded machine) from the name's last key until just
  // after the click.
  ::Window name_then_abbreviation(tvl_testing::IbusDaemon* behind = nullptr) {
    Start how;
    if (behind != nullptr) {
      for (const auto& [name, value] : behind->client_env()) how.env.push_back(name + "=" + value);
    }
    const ::Window main = open_a_new_snippet(how);
    if (behind != nullptr) {
      EXPECT_NE(behind->focused_input_context(), "") << "the program's input method is not ibus";
    }
    EXPECT_TRUE(point_at_field("main", main, "Abbreviation"));
    type("rich greetin", 30ms);
    if (behind != nullptr) behind->hold();
    type("g", 30ms);
    click_here();
    if (behind != nullptr) {
      std::this_thread::sleep_for(100ms);
      behind->let_go();
    }
    std::this_thread::sleep_for(30ms);
    type(";ric", 30ms);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return field_value("main", "Abbreviation") == ";ric"; }, 20s))
        << what_the_fields_hold();
    EXPECT_EQ(field_value("main", "Snippet name"), "rich greeting");
    return main;
  }

  std::string what_the_fields_hold() {
    return "name \"" + field_value("main", "Snippet name") + "\", abbreviation \"" +
           field_value("main", "Abbreviation") + "\"";
  }
};

TEST_F(TypingBeforeAClick, KeysStayInTheFieldTheyWereTypedIn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const ::Window main = name_then_abbreviation();
  screenshot(main, "typing-before-a-click");
  stop();
}

// The same under ibus, whose daemon has every key before the program and
// is slow to answer the last one: it still goes into the name.
TEST_F(TypingBeforeAClick, KeysStayInTheFieldTheyWereTypedInUnderAnInputMethodThatIsBehind) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  const ::Window main = name_then_abbreviation(&ibus);
  screenshot(main, "typing-before-a-click-under-ibus");
  stop();
}

// Under ibus whose daemon stops answering altogether (stopped, wedged)
// just as the name is begun: the name's keys still land in it within a
// moment, the program answering meanwhile; once the daemon answers again,
// the keys typed on go through it into the name after them, none lost.
TEST_F(TypingBeforeAClick, KeysLandInTheFieldWhileTheInputMethodHangs) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  const ::Window main = open_a_new_snippet_under(ibus);
  ibus.hold();
  type("rich", 30ms);
  // Left to wait for the daemon as long as ibus's client does by itself
  // (16 s for each key press and each release), these keys would take
  // two minutes, and the page would not answer meanwhile.
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return field_value("main", "Snippet name") == "rich"; }, 30s))
      << what_the_fields_hold();
  screenshot(main, "typing-while-the-input-method-hangs");
  ibus.let_go();
  type(" greeting", 30ms);
  EXPECT_TRUE(
      tvl_x11_test::eventually([&] { return field_value("main", "Snippet name") == "rich greeting"; }, 20s))
      << what_the_fields_hold();
  stop();
}

// Under ibus whose daemon hangs (stopped, wedged) from the name's first
// key on: each key waits a second for it before the program has it, so the
// click on the abbreviation, made as the name's last key comes up, and the
// abbreviation typed after it come long before the name's last keys reach
// the page. Each still lands in the field it was typed in.
TEST_F(TypingBeforeAClick, KeysTypedBeforeAClickStayBeforeItWhileTheInputMethodHangs) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  const ::Window main = open_a_new_snippet_under(ibus);
  EXPECT_TRUE(point_at_field("main", main, "Abbreviation"));
  ibus.hold();
  type("Signature", 30ms);
  click_here();
  std::this_thread::sleep_for(30ms);
  type(";sig", 30ms);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return field_value("main", "Abbreviation") == ";sig"; }, 90s))
      << what_the_fields_hold();
  EXPECT_EQ(field_value("main", "Snippet name"), "Signature");
  screenshot(main, "typing-before-a-click-while-the-input-method-hangs");
  ibus.let_go();
  stop();
}

// Under ibus whose daemon stops answering (stopped, wedged) and stays so
// while the person types a sentence on at their pace: the first letters
// wait for it as long as the program bounds that wait, and from then on
// each letter shows as it is typed, not seconds late, every letter
// in order. Once the daemon runs again, the words typed on land after it.
TEST_F(TypingBeforeAClick, ASentenceTypedOnWhileTheInputMethodStaysHungShowsAsItIsTyped) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  const ::Window main = open_a_new_snippet_under(ibus);
  // The page notes when the name first shows each length (the system
  // clock's milliseconds), as the person's eyes follow the letters.
  const auto noting =
      page("main", "(() => { const name = " + field_expression("Snippet name") +
                       "; window.tvlShown = []; name.addEventListener('input', () => "
                       "window.tvlShown.push([Date.now(), name.value.length])); return true; })()");
  ASSERT_TRUE(noting && *noting == true);
  const std::string sentence = "minutes of the meeting on the new library follow";
  std::vector<std::chrono::system_clock::time_point> typed_at;
  ibus.hold();
  for (const char c : sentence) {
    typed_at.push_back(std::chrono::system_clock::now());
    type(std::string(1, c), 100ms);
  }
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return field_value("main", "Snippet name") == sentence; }, 30s))
      << what_the_fields_hold();
  screenshot(main, "typing-on-while-the-input-method-stays-hung");
  // How long after it was typed each letter showed, from a second and a
  // half into the sentence on, once the first wait for the daemon is past.
  const auto shown = page("main", "window.tvlShown");
  ASSERT_TRUE(shown && shown->is_array());
  std::vector<std::chrono::milliseconds> late;
  for (std::size_t i = 0; i < typed_at.size(); ++i) {
    if (typed_at[i] - typed_at.front() < 1500ms) continue;
    const auto at = std::find_if(shown->begin(), shown->end(), [&](const nlohmann::json& seen) {
      return seen[1].get<std::size_t>() > i;
    });
    if (at == shown->end()) continue;  // not shown: the field's text above says so
    const std::chrono::system_clock::time_point when{
        std::chrono::milliseconds((*at)[0].get<long long>())};
    late.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(when - typed_at[i]));
  }
  ASSERT_FALSE(late.empty());
  std::ranges::sort(late);
  std::cout << "letters shown after " << late.front().count() << " to " << late.back().count()
            << " ms, median " << late[late.size() / 2].count() << " ms, nine in ten within "
            << late[late.size() * 9 / 10].count() << " ms\n";
  // With a new wait of a second for the daemon after each wait that ran
  // out, they showed 0.6 to 3.6 s late, 2.1 s on the median.
  EXPECT_LT(late[late.size() * 9 / 10], 500ms) << "nine letters in ten";
  ibus.let_go();
  type(" as agreed");
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] { return field_value("main", "Snippet name") == sentence + " as agreed"; }, 20s))
      << what_the_fields_hold();
  stop();
}

// Back on the name with a click, and at once Ctrl+A and the new name over
// it, as a person who knows the keys does without looking: the shortcut
// acts on the field clicked, not on the one the keys were in before.
TEST_F(TypingBeforeAClick, AShortcutPressedAtOnceAfterAClickActsOnTheFieldClicked) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const ::Window main = name_then_abbreviation();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(point_at_field("main", main, "Snippet name"));
  click_here();
  chord({XK_Control_L}, XK_a);
  type("warm welcome", 30ms);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return field_value("main", "Snippet name") == "warm welcome"; }, 20s))
      << what_the_fields_hold();
  EXPECT_EQ(field_value("main", "Abbreviation"), ";ric");
  screenshot(main, "shortcut-after-a-click");
  stop();
}

}  // namespace
}  // namespace tvl_person
