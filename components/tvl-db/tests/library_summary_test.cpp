// The summaries a scan keeps of files and snippets: each key they hold
// reads back as it was written, as a record and as views, and a key of the
// program's own (a record prefix and a UUID in lower case) takes 17 bytes,
// any other its text and two bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "library_summary.h"

namespace tvl_db {
namespace {

constexpr std::string_view kUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

struct KeyCase {
  const char* what;
  std::string key;
  bool in_17_bytes;
};

std::vector<KeyCase> key_cases() {
  const std::string uuid(kUuid);
  std::string upper = uuid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string dash_moved = uuid;
  std::swap(dash_moved[8], dash_moved[9]);
  std::string not_hex = uuid;
  not_hex[0] = 'g';
  return {
      {"a file's", "file_id_" + uuid, true},
      {"a snippet's", "snippet_id_" + uuid, true},
      {"a shared file's", "shared_file_id_" + uuid, true},
      {"a shared snippet's", "shared_snippet_id_" + uuid, true},
      {"all zero and all f", "file_id_00000000-0000-0000-0000-000000000000", true},
      {"all f", "snippet_id_ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"upper case", "file_id_" + upper, false},
      {"another record's prefix", "group_id_" + uuid, false},
      {"no prefix", uuid, false},
      {"without dashes", "file_id_0a1b2c3d4e5f6789abcdef0123456789", false},
      {"a dash moved", "file_id_" + dash_moved, false},
      {"not hex", "file_id_" + not_hex, false},
      {"one more", "file_id_" + uuid + "0", false},
      {"one less", "file_id_" + uuid.substr(1), false},
      {"the prefix alone", "file_id_", false},
      {"empty", "", false},
      {"not UTF-8 after the prefix", "file_id_\xff" + uuid.substr(1), false},
      {"a shared key of a server's", "shared_file_id_S1_file_id_" + uuid, false},
  };
}

File file_of(const std::string& super_key, const std::string& key = "file_id_r") {
  return File{.key = key,
              .super_key = super_key,
              .filename = "f.txt",
              .env = "plain",
              .abbr = "ab",
              .valid = 1,
              .voice_alias = {"say", ""}};
}

TEST(LibrarySummary, EveryKeyReadsBackAsWrittenAndTheProgramsOwnTakeSeventeenBytes) {
  std::string without;
  summary::write(file_of(""), "file_id_r", without);
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.what);
    const File file = file_of(c.key);
    std::string written;
    summary::write(file, "file_id_r", written);
    // An empty key takes two bytes, its mark and its length.
    EXPECT_EQ(written.size() - without.size(), c.in_17_bytes ? 17 - 2 : c.key.size()) << c.key;
    EXPECT_EQ(summary::read(written.data(), "file_id_r"), file);
    const summary::FileView view = summary::read_view(written.data(), "file_id_r");
    EXPECT_EQ(std::string_view(view.super_key), c.key);
    EXPECT_EQ(std::string_view(view.key), "file_id_r");
    EXPECT_EQ(view.abbr, "ab");
    EXPECT_EQ(view.voice_alias, (std::vector<std::string_view>{"say", ""}));

    // Listed among others by a snippet, the same key twice.
    const Snippet snippet{.description = "d", .files = {c.key, "file_id_x", c.key}, .flag = 3};
    std::string listed;
    summary::write(snippet, listed);
    EXPECT_EQ(summary::read_snippet(listed.data()), snippet);
    const summary::SnippetView listing = summary::read_snippet_view(listed.data());
    ASSERT_EQ(listing.files.size(), 3U);
    std::vector<std::string> keys;
    for (const std::string_view key : listing.files) keys.emplace_back(key);
    EXPECT_EQ(keys, snippet.files);
    EXPECT_EQ(listing.description, "d");
    EXPECT_EQ(listing.flag, 3);
  }
}

// The views of files whose keys were written out into their own room stay
// those keys as the views are copied and moved about (a list of them grown
// one at a time), each file read with the key of the list that names it,
// which moves on to the next key meanwhile.
TEST(LibrarySummary, AFilesViewsKeepTheirKeysAsTheyAreCopiedAndMoved) {
  std::vector<std::string> files;
  std::vector<std::string> summaries;
  for (int i = 0; i < 40; ++i) {
    std::string key = "file_id_" + std::string(kUuid);
    key[key.size() - 2] = "0123456789abcdef"[i % 16];
    key[key.size() - 1] = "0123456789abcdef"[i / 16];
    files.push_back(key);
    summaries.emplace_back();
    // Its snippet's key is its own with another prefix.
    summary::write(file_of("snippet_id_" + key.substr(8), key), key, summaries.back());
  }
  std::string listed;
  summary::write(Snippet{.files = files}, listed);
  std::vector<summary::FileView> views;
  std::size_t i = 0;
  for (const std::string_view key : summary::read_snippet_view(listed.data()).files) {
    views.push_back(summary::read_view(summaries[i++].data(), key));
  }
  const std::vector<summary::FileView> copies = views;
  views.erase(views.begin());
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::string_view(copies[k].key), files[k]);
    EXPECT_EQ(std::string_view(copies[k].super_key), "snippet_id_" + files[k].substr(8));
    if (k > 0) {
      EXPECT_EQ(std::string_view(views[k - 1].key), files[k]);
      EXPECT_EQ(std::string_view(views[k - 1].super_key), "snippet_id_" + files[k].substr(8));
    }
  }
}

}  // namespace
}  // namespace tvl_db
