// A person whose library holds tens of thousands of snippets starts the
// program and types abbreviations as soon as its window is up, without
// waiting for anything: while the program still reads the library, no key
// is lost and each abbreviation expands its own snippet, the first time
// and again right after the program starts anew.
#include <fmt/format.h>

#include <string>
#include <thread>

#include "typing_person.h"

namespace tvl_person {
namespace {

class TypingOnALargeLibrary : public TypingPersonTest {
 protected:
  // The editor's text once it is `expected` or a minute has gone by, and
  // has then not changed for a second.
  static std::string settled_on(tvl_x11_test::TextWindow& editor, const std::string& expected) {
    for (int waited = 0; waited < 600 && editor.text() != expected; ++waited) std::this_thread::sleep_for(100ms);
    return settled(editor);
  }
};

TEST_F(TypingOnALargeLibrary, AnAbbreviationTypedAsSoonAsTheWindowIsUpExpandsBeforeAndAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr int kSnippets = 20'000;
  {
    auto db = make_large_library(kSnippets);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->reset_triggers().has_value());
  }
  const int picked[] = {17182, 3141};
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      start();
    } else {
      restart();
    }
    ASSERT_NE(window("Tavrel"), 0u) << output();
    auto editor = text_window();
    ASSERT_TRUE(editor->wait_focused()) << editor->output();
    const int i = picked[round];
    type(fmt::format("a {} b ;sig c {} ", numbered_abbr(i, 0), numbered_abbr(i, 1)), 25ms);
    const std::string expected = fmt::format("a {} b Best regards c {} ", numbered_content(i, 0), numbered_content(i, 1));
    EXPECT_EQ(settled_on(*editor, expected), expected) << output();
    screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()),
               fmt::format("typed-on-a-large-library-{}", round));
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
