#pragma once

// What the typing scenarios share: the library an earlier run left, one
// snippet expanded without a trigger key, and the program started over it.

#include <functional>
#include <string>
#include <utility>

#include "support/person.h"
#include "support/snippet_store.h"

namespace tvl_person {

class TypingPersonTest : public PersonTest {
 protected:
  // Starts the program over that library; fails the test when its main
  // window does not come (call it inside ASSERT_NO_FATAL_FAILURE).
  void start_with_signature() {
    ASSERT_NE(tvl_x11_test::open_snippet_store_with(store_dir(), {{.abbr = ";sig", .content = "Best regards"}}),
              nullptr);
    start();
    main_window_ = window("Tavrel");
    ASSERT_NE(main_window_, 0u) << output();
  }
  ::Window main_window() const { return main_window_; }

  // What the person types: `count` times a word (`word` of its number)
  // followed by the abbreviation and a space; and the text that leaves.
  static std::pair<std::string, std::string> signed_words(int count, const std::function<std::string(int)>& word) {
    std::string typed;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      typed += word(i) + ";sig ";
      expected += word(i) + "Best regards ";
    }
    return {typed, expected};
  }

 private:
  ::Window main_window_ = 0;
};

}  // namespace tvl_person
