// A fast typist writing on in another program, an abbreviation after every
// word, at 80 keys a second and without a pause: each abbreviation is
// complete while the program still replaces the one before it, and every
// one of them expands, the words between them where they were typed.
#include <fmt/format.h>

#include "typing_person.h"

namespace tvl_person {
namespace {

class TypingInBursts : public TypingPersonTest {};

TEST_F(TypingInBursts, AnAbbreviationAfterEveryWordAtEightyKeysASecondAlwaysExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_signature());

  auto editor = text_window();
  ASSERT_TRUE(editor->wait_focused()) << editor->output();
  const auto [typed, expected] = signed_words(20, [](int i) { return fmt::format("w{} ", i); });
  type(typed, 12ms);
  const bool settled = tvl_x11_test::eventually([&] { return editor->text() == expected; }, 10s);
  EXPECT_TRUE(settled) << "expected: " << expected << "\nwindow:   " << editor->text() << "\n" << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
