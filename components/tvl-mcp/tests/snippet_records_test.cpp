// The snippet tools' records: the keys each record carries and their
// written order, the filters and the limit, and the first-file reads of the
// snippet list, counted on a real store.

#include "tvl_mcp/snippet_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_mcp/mcp_files.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using tvl_models::File;
using tvl_models::Snippet;

File bare_file() {
  File file;
  file.key = "file_id_1";
  file.super_key = "snippet_id_1";
  file.filename = "a.txt";
  file.content = "hello\n";
  file.env = "plain";
  return file;
}

File full_file() {
  File file = bare_file();
  file.abbr = ";hi";
  file.type = "text/plain";
  file.language = "en";
  file.size = "6";
  file.abbr_match = "ignore";
  file.hotkey = "⌘+1";
  return file;
}

TEST(SnippetRecords, FileRecordsWithAndWithoutTheOptionalFields) {
  EXPECT_EQ(
      file_records({bare_file(), full_file()}).dump(),
      R"([{"abbr":"","abbrMatch":null,"content":"hello\n","env":"plain","fileType":null,"filename":"a.txt","key":"file_id_1","language":null},)"
      R"({"abbr":";hi","abbrMatch":"ignore","content":"hello\n","env":"plain","fileType":"text/plain","filename":"a.txt","key":"file_id_1","language":"en"}])");
  EXPECT_EQ(
      plugin_file_records({bare_file(), full_file()}).dump(),
      R"([{"abbr":"","abbrMatch":null,"content":"hello\n","env":"plain","filename":"a.txt","key":"file_id_1","language":null,"size":null,"type":null},)"
      R"({"abbr":";hi","abbrMatch":"ignore","content":"hello\n","env":"plain","filename":"a.txt","key":"file_id_1","language":"en","size":"6","type":"text/plain"}])");
  EXPECT_EQ(file_records({}).dump(), "[]");
  EXPECT_EQ(plugin_file_records({}).dump(), "[]");
}

Snippet snippet(std::string key, std::string group, std::string description,
                std::optional<bool> plugin_mode = {}, std::vector<std::string> files = {}) {
  Snippet s;
  s.key = std::move(key);
  s.super_key = std::move(group);
  s.description = std::move(description);
  s.plugin_mode = plugin_mode;
  s.files = std::move(files);
  return s;
}

const std::vector<Snippet> kLibrary = {
    snippet("snippet_id_a", "group_id_work", "Clock", true, {"file_id_1", "file_id_2"}),
    snippet("snippet_id_b", "group_id_home", "Clock", false),
    snippet("snippet_id_c", "group_id_work", "clock"),
    snippet("snippet_id_d", "", "Clock "),
    snippet("snippet_id_e", "group_id_work_sub", "Clock Face", true),
    snippet("snippet_id_f", "group_id_work", "Clock"),
};

std::vector<std::string> keys_of(const json& records) {
  std::vector<std::string> keys;
  for (const json& record : records) keys.push_back(record.at("snippetKey").get<std::string>());
  return keys;
}

TEST(SnippetRecords, SearchSummariesFilterAndLimit) {
  using Keys = std::vector<std::string>;
  const struct {
    std::optional<std::string> group;
    std::uint64_t limit;
    Keys keys;
  } cases[] = {
      {std::nullopt,
       20,
       {"snippet_id_a", "snippet_id_b", "snippet_id_c", "snippet_id_d", "snippet_id_e",
        "snippet_id_f"}},
      {std::nullopt, 2, {"snippet_id_a", "snippet_id_b"}},
      {std::nullopt, 0, {}},
      {"group_id_work", 20, {"snippet_id_a", "snippet_id_c", "snippet_id_f"}},
      {"group_id_work", 2, {"snippet_id_a", "snippet_id_c"}},
      {"", 20, {"snippet_id_d"}},
      {"GROUP_ID_WORK", 20, {}},
      {"group_id_parent_of_nothing_but_groups", 20, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(snippet_search_records(kLibrary, c.group, c.limit)), c.keys)
        << c.group.value_or("(none)");
  }
  EXPECT_EQ(
      snippet_search_records(kLibrary, "group_id_work", 1).dump(),
      R"([{"description":"Clock","fileCount":2,"groupKey":"group_id_work","pluginMode":true,"snippetKey":"snippet_id_a"}])");
  // pluginMode false when absent.
  EXPECT_EQ(snippet_search_records({kLibrary[2]}, std::nullopt, 5)[0]["pluginMode"], false);
}

TEST(SnippetRecords, NameMatchesAreExact) {
  using Keys = std::vector<std::string>;
  const struct {
    std::string name;
    std::optional<std::string> group;
    bool plugin_only;
    Keys keys;
  } cases[] = {
      // Neither letter case, a trailing blank nor more text after the name match.
      {"Clock", std::nullopt, false, {"snippet_id_a", "snippet_id_b", "snippet_id_f"}},
      {"Clock", "group_id_work", false, {"snippet_id_a", "snippet_id_f"}},
      // A plug-in only when its mode is present and true.
      {"Clock", std::nullopt, true, {"snippet_id_a"}},
      {"Clock ", "", false, {"snippet_id_d"}},
      {"Clock Face", "group_id_work", false, {}},
      {"", std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(snippet_name_records(kLibrary, c.name, c.group, c.plugin_only)), c.keys)
        << c.name;
  }
  Snippet entry = kLibrary[0];
  entry.plugin_entry = "file_id_2";
  EXPECT_EQ(
      snippet_name_records({entry, kLibrary[5]}, "Clock", std::nullopt, false).dump(),
      R"([{"description":"Clock","groupKey":"group_id_work","pluginEntry":"file_id_2","pluginMode":true,"snippetKey":"snippet_id_a"},)"
      R"({"description":"Clock","groupKey":"group_id_work","pluginEntry":null,"pluginMode":null,"snippetKey":"snippet_id_f"}])");
}

class SnippetListOnStore : public testing::TempStore {
 protected:
  // A snippet in the root group, its one file holding `content`.
  Snippet make(const std::string& description, const std::string& content) {
    auto created = db_->create_snippet(
        root_, new_snippet_text(description, raw_files_from_mcp_files({{"f.sh", content}})));
    EXPECT_TRUE(created.has_value()) << created.error().text();
    return created.value_or(Snippet{});
  }

  // The store's reads, counted.
  FileReader counted() {
    return [this](std::string_view key) {
      ++reads_;
      return db_->get_file(key);
    };
  }

  int reads_ = 0;
};

TEST_F(SnippetListOnStore, FirstFileContentAsAsked) {
  Snippet with_file = make("with", "echo 1");
  Snippet empty_content = make("empty", "");
  Snippet without_files = with_file;
  without_files.key = "snippet_id_none";
  without_files.files.clear();
  // A first key naming no stored file, and one whose record does not read.
  Snippet gone = with_file;
  gone.key = "snippet_id_gone";
  gone.files.insert(gone.files.begin(), "file_id_gone");
  ASSERT_TRUE(db_->put("file_id_damaged", "{not json").has_value());
  Snippet damaged = with_file;
  damaged.key = "snippet_id_damaged";
  damaged.files = {"file_id_damaged"};
  const std::vector<Snippet> snippets = {with_file, empty_content, without_files, gone, damaged};

  const json records = snippet_list_records(snippets, std::nullopt, 50, true, *db_);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(
      records[0].dump(),
      R"({"description":"with","fileCount":1,"firstFileAbbr":"","firstFileContent":"echo 1","firstFileEnv":"shell","groupKey":")" +
          root_ + R"(","pluginMode":false,"snippetKey":")" + with_file.key + R"("})");
  EXPECT_EQ(records[1]["firstFileContent"], "");
  for (std::size_t i : {2u, 3u, 4u}) {
    EXPECT_FALSE(records[i].contains("firstFileContent")) << i;
    EXPECT_FALSE(records[i].contains("firstFileEnv")) << i;
    EXPECT_FALSE(records[i].contains("firstFileAbbr")) << i;
  }
  EXPECT_EQ(records[2]["fileCount"], 0);
  EXPECT_EQ(records[3]["fileCount"], 2);

  // Without content the store is not read at all.
  const json plain = snippet_list_records(snippets, std::nullopt, 50, false, counted());
  EXPECT_EQ(reads_, 0);
  for (const json& record : plain) EXPECT_FALSE(record.contains("firstFileContent"));
}

TEST_F(SnippetListOnStore, SmallLimitStopsTheWalk) {
  for (int i = 0; i < 60; ++i) make("s" + std::to_string(i), "x");
  auto stored = db_->get_snippets_raw();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 60u);

  const json three = snippet_list_records(*stored, std::nullopt, 3, true, counted());
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ(reads_, 3);

  reads_ = 0;
  EXPECT_EQ(snippet_list_records(*stored, std::nullopt, 0, true, counted()).dump(), "[]");
  EXPECT_EQ(reads_, 0);

  // Snippets the group filter drops are not read either.
  reads_ = 0;
  EXPECT_EQ(snippet_list_records(*stored, "group_id_elsewhere", 5, true, counted()).size(), 0u);
  EXPECT_EQ(reads_, 0);

  reads_ = 0;
  EXPECT_EQ(snippet_list_records(*stored, root_, 1000, true, counted()).size(), 60u);
  EXPECT_EQ(reads_, 60);
}

}  // namespace
}  // namespace tvl_mcp
