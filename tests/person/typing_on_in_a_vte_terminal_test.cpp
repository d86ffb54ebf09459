// A person types on through their snippets in xfce4-terminal at their
// pace, never pausing after an abbreviation. The terminal reads a paste a
// second time once its first read is answered and takes the text in only
// then, while a key typed meanwhile goes to the shell at once. Each word
// they typed after a snippet shows after it, and so does the Tab that a
// snippet presses after its first part.
#include "vte_typing_person.h"

namespace tvl_person {
namespace {

class TypingOnInAVteTerminal : public VteTypingPersonTest {};

TEST_F(TypingOnInAVteTerminal, WordsTypedOnAfterEachSnippetShowAfterIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_terminal());
  type_rounds([this](std::string_view text) { type(text); }, "vte-terminal-typed-on");
  stop();
}

}  // namespace
}  // namespace tvl_person
