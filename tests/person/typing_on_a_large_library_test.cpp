// A person whose library holds tens of thousands of snippets starts the
// program and types abbreviations as soon as its window is up, without
// waiting for anything: while the program still reads the library, no key
// is lost and each abbreviation expands its own snippet, the first time
// and again right after the program starts anew.
#include <fmt/format.h>

#include <string>
#include <thread>
#include <vector>

#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/record_key.h"
#include "tvl_models/snippet.h"
#include "typing_person.h"

namespace tvl_person {
namespace {

class TypingOnALargeLibrary : public TypingPersonTest {
 protected:
  // The abbreviation of file `f` of snippet `i`: its digits as letters, so
  // that none begins another.
  static std::string abbr(int i, int f) {
    std::string letters = "k";
    for (const char digit : std::to_string(i)) letters += static_cast<char>('a' + (digit - '0'));
    return fmt::format("{}z{}", letters, f);
  }
  static std::string content(int i, int f) { return fmt::format("text {}.{}", i, f); }

  // The signature, then `count` snippets of two files each, a hundred to a
  // group, as a library grown over years holds them.
  void make_library(int count) {
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), {{.abbr = ";sig", .content = "Best regards"}});
    ASSERT_NE(db, nullptr);
    auto root = db->get_group(db->create_root_group().value()).value().value();
    std::vector<tvl_db::KeyWrite> writes;
    tvl_models::Group group;
    const auto close_group = [&] {
      writes.push_back({group.key, group.serialize()});
      root.children.push_back(group.key);
    };
    for (int i = 0; i < count; ++i) {
      if (i % 100 == 0) {
        if (i > 0) close_group();
        group = tvl_models::Group{};
        group.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
        group.super_key = root.key;
        group.title = fmt::format("group {}", i / 100);
      }
      tvl_models::Snippet snippet;
      snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
      snippet.super_key = group.key;
      snippet.description = fmt::format("snippet {}", i);
      snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
      for (int f = 0; f < 2; ++f) {
        tvl_models::File file;
        file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
        file.super_key = snippet.key;
        file.filename = fmt::format("f{}.txt", f);
        file.env = "plain";
        file.content = content(i, f);
        file.abbr = abbr(i, f);
        writes.push_back({file.key, file.serialize()});
        snippet.files.push_back(file.key);
      }
      writes.push_back({snippet.key, snippet.serialize()});
      group.children.push_back(snippet.key);
    }
    close_group();
    writes.push_back({root.key, root.serialize()});
    ASSERT_TRUE(db->apply(writes).has_value());
    ASSERT_TRUE(db->reset_triggers().has_value());
  }

  // The editor's text once it is `expected` or a minute has gone by, and
  // has then not changed for a second.
  static std::string settled(tvl_x11_test::TextWindow& editor, const std::string& expected) {
    for (int waited = 0; waited < 600 && editor.text() != expected; ++waited) std::this_thread::sleep_for(100ms);
    std::string shown = editor.text();
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(100ms);
      const std::string now = editor.text();
      quiet = now == shown ? quiet + 1 : 0;
      shown = now;
    }
    return shown;
  }
};

TEST_F(TypingOnALargeLibrary, AnAbbreviationTypedAsSoonAsTheWindowIsUpExpandsBeforeAndAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  constexpr int kSnippets = 20'000;
  ASSERT_NO_FATAL_FAILURE(make_library(kSnippets));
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
    type(fmt::format("a {} b ;sig c {} ", abbr(i, 0), abbr(i, 1)), 25ms);
    const std::string expected = fmt::format("a {} b Best regards c {} ", content(i, 0), content(i, 1));
    EXPECT_EQ(settled(*editor, expected), expected) << output();
    screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()),
               fmt::format("typed-on-a-large-library-{}", round));
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
