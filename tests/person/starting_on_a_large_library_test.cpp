// A person whose library holds tens of thousands of snippets uses the
// program for a while, as every day: an abbreviation expanded, expansion
// paused and switched on again. They quit, start it again the next
// morning and type an abbreviation as soon as its window is up: it expands
// at once, while the program still reads the library, not seconds later
// once it has.
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>

#include "typing_person.h"

namespace tvl_person {
namespace {

constexpr std::string_view kListBuilt = "[Setup] Triggers initialized successfully";

class StartingOnALargeLibrary : public TypingPersonTest {
 protected:
  // Types `typed` into `editor` at a person's pace and waits for `expected`
  // (a minute at most); whether the program had finished reading the
  // library when the text first showed.
  bool typed_before_the_list_was_built(tvl_x11_test::TextWindow& editor, const std::string& typed,
                                       const std::string& expected) {
    type(typed, 25ms);
    for (int waited = 0; waited < 6000 && editor.text() != expected; ++waited) std::this_thread::sleep_for(10ms);
    const bool built = times_said(kListBuilt) > 0;
    EXPECT_EQ(editor.text(), expected) << output();
    return !built;
  }
};

TEST_F(StartingOnALargeLibrary, AnAbbreviationTypedRightAfterTheNextStartExpandsWhileTheLibraryIsRead) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr int kSnippets = 30'000;
  ASSERT_NE(make_large_library(kSnippets), nullptr);

  // An ordinary day: the program is started, an abbreviation expanded once
  // the library is read, expansion paused from the tray (as for typing a
  // password) and switched on again; then the session ends.
  start();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  ASSERT_TRUE(says(kListBuilt, 300s)) << output();
  {
    auto editor = text_window();
    ASSERT_TRUE(editor->wait_focused()) << editor->output();
    type(fmt::format("a {} ", numbered_abbr(17182, 0)), 25ms);
    const std::string expected = fmt::format("a {} ", numbered_content(17182, 0));
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return editor->text() == expected; }, 60s)) << editor->text();
  }
  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  ASSERT_TRUE(says("[Switch] Text expansion disabled", 30s)) << output();
  ASSERT_EQ(tray_click("Enable Tavrel"), "");
  ASSERT_TRUE(says("[Switch] Text expansion enabled", 30s)) << output();
  stop();

  // The next morning the person types as soon as the window is up.
  start();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  auto editor = text_window();
  ASSERT_TRUE(editor->wait_focused()) << editor->output();
  const bool at_once = typed_before_the_list_was_built(*editor, fmt::format("b {} ", numbered_abbr(3141, 1)),
                                                       fmt::format("b {} ", numbered_content(3141, 1)));
  EXPECT_TRUE(at_once) << "the abbreviation waited for the whole library to be read\n" << output();
  screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()), "typed-right-after-the-next-start");
  ASSERT_TRUE(says(kListBuilt, 300s)) << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
