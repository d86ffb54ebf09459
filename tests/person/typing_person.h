#pragma once

// What the typing scenarios share: the library an earlier run left, one
// snippet expanded without a trigger key, and the program started over it;
// a library grown over years beside that snippet; the text a window shows
// once the typing is over.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "support/person.h"
#include "support/snippet_store.h"
#include "tvl_models/config.h"
#include "tvl_testing/numbered_library.h"

namespace tvl_person {

class TypingPersonTest : public PersonTest {
 protected:
  // Starts the program over that library; fails the test when its main
  // window does not come (call it inside ASSERT_NO_FATAL_FAILURE).
  void start_with_signature() {
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), {{.abbr = ";sig", .content = "Best regards"}});
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(paste_into_text_windows(*db));
    db.reset();
    start();
    main_window_ = window("Tavrel");
    ASSERT_NE(main_window_, 0u) << output();
  }
  ::Window main_window() const { return main_window_; }

  // The signature, then `count` snippets of two files each, a hundred to a
  // group, as an earlier version left them; the store stays open in the
  // handle. Null when a step fails.
  std::shared_ptr<tvl_db::Database> make_large_library(int count) {
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), {{.abbr = ";sig", .content = "Best regards"}});
    if (db == nullptr || !paste_into_text_windows(*db) ||
        !tvl_testing::fill_numbered_library(*db, count, numbered_abbr, numbered_content)) {
      return nullptr;
    }
    return db;
  }
  // The tests' text windows paste with Control+V by the settings' choice:
  // these cases try the paste and the keys typed on around it, which a
  // short snippet of plain text would otherwise leave out, typed key by key.
  static bool paste_into_text_windows(tvl_db::Database& db) {
    return static_cast<bool>(
        db.update_config([](tvl_models::Config& c) { c.paste_keys = {{"gtk_text_window", "ctrlV"}}; }));
  }
  // The abbreviation of file `f` of snippet `i` of that library: its digits
  // as letters, so that none begins another.
  static std::string numbered_abbr(int i, int f) {
    std::string letters = "k";
    for (const char digit : std::to_string(i)) letters += static_cast<char>('a' + (digit - '0'));
    return fmt::format("{}z{}", letters, f);
  }
  static std::string numbered_content(int i, int f) { return fmt::format("text {}.{}", i, f); }

  // The text of `editor` once it has not changed for a second.
  static std::string settled(tvl_x11_test::TextWindow& editor) {
    using namespace std::chrono_literals;
    std::string shown = editor.text();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(100ms);
      const std::string now = editor.text();
      quiet = now == shown ? quiet + 1 : 0;
      shown = now;
    }
    return shown;
  }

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
