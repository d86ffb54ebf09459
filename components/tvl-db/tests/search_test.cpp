#include <gtest/gtest.h>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

class SearchTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    work_ = add_group("Work", root_);
    hello_ = add_snippet(work_, "hello world", {"hw"});
    File md = file(hello_.files[0]).value();
    md.filename = "notes.md";
    md.content = "line1\nline2 école";
    ok(db_->update_file(md.key, md));
    add_snippet(root_, "Top level", {"tl"});
    add_snippet(work_, "no files", {});
  }

  std::vector<std::string> found(std::string_view keyword, std::optional<SearchFilter> filter) {
    std::vector<std::string> out;
    for (const auto& s : ok(db_->search_snippets_with_files(keyword, filter))) {
      out.push_back(s.snippet.description);
    }
    return out;
  }

  std::string work_;
  Snippet hello_;
};

TEST_F(SearchTest, EmptyKeywordReturnsEverythingWhateverTheFilter) {
  const SearchFilter filter{.scope = {"abbr"}, .include_files = "zzz", .exclude_files = ".txt"};
  const auto all = ok(db_->search_snippets_with_files("", filter));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].snippet.description, "hello world");
  EXPECT_EQ(all[0].files.size(), 1u);
  EXPECT_EQ(ok(db_->search_snippets("", filter)).size(), 3u);
  EXPECT_EQ(ok(db_->search_files("")).size(), 2u);
}

TEST_F(SearchTest, MatchRules) {
  using V = std::vector<std::string>;
  const struct {
    const char* keyword;
    std::optional<SearchFilter> filter;
    V expected;
  } cases[] = {
      {"Hello", std::nullopt, {}},
      {"Hello", SearchFilter{.ignore_case = true}, {"hello world"}},
      {"ÉCOLE", SearchFilter{.ignore_case = true}, {"hello world"}},
      {"hello", SearchFilter{.scope = {"unknown"}}, {}},
      {"Work", SearchFilter{.scope = {"groupName"}}, {"hello world", "no files"}},
      {"l", SearchFilter{.scope = {"description"}, .include_files = ".md"}, {"hello world"}},
      {"l", SearchFilter{.scope = {"description"}, .exclude_files = ".md"}, {"no files", "Top level"}},
      {"x", SearchFilter{.use_regex = true, .regex_pattern = "^line2"}, {"hello world"}},
      {"hel+o", SearchFilter{.use_regex = true, .regex_pattern = " \t"}, {"hello world"}},
      {"x", SearchFilter{.ignore_case = true, .use_regex = true, .regex_pattern = "TOP"}, {"Top level"}},
      {"tl", SearchFilter{.scope = {"abbr"}}, {"Top level"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.keyword, c.filter), c.expected) << c.keyword;
  EXPECT_EQ(ok(db_->search_snippets("Top", std::nullopt)).size(), 1u);
}

TEST_F(SearchTest, BadPatternFailsWithTheEnginesText) {
  auto failed = db_->search_snippets_with_files(
      "x", SearchFilter{.use_regex = true, .regex_pattern = "(abc"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Regex error: missing ): (abc");
}

TEST_F(SearchTest, GroupNamesDeletedSnippetsAndInvalidFiles) {
  // Listed by a second group too: the first group in tree order names it.
  const auto other = add_group("Other", work_);
  Group g = group(other);
  g.children.push_back(hello_.key);
  ok(db_->put(other, g.serialize()));
  EXPECT_EQ(found("Other", SearchFilter{.scope = {"groupName"}}), std::vector<std::string>{});
  EXPECT_EQ(found("Work", SearchFilter{.scope = {"groupName"}}).front(), "hello world");

  File gone = file(hello_.files[0]).value();
  gone.valid = 0;
  ok(db_->update_file(gone.key, gone));
  EXPECT_TRUE(found("line2", std::nullopt).empty());
  EXPECT_TRUE(found("hello", SearchFilter{.include_files = "md"}).empty());
  EXPECT_EQ(ok(db_->search_files("")).size(), 1u);

  ok(db_->update_snippet_flag(hello_.key, 3));
  EXPECT_EQ(ok(db_->search_snippets("", std::nullopt)).size(), 2u);
  EXPECT_TRUE(found("hello", std::nullopt).empty());
}

TEST_F(SearchTest, FilesAreListedOnceAndSharedCopiesCount) {
  const Snippet top = ok(db_->get_snippets())[1];
  Snippet twice = snippet_raw(top.key).value();
  twice.files.push_back(hello_.files[0]);
  ok(db_->put(top.key, twice.serialize()));
  const auto files = ok(db_->search_files("ÉCOLE"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].key, hello_.files[0]);

  const std::string sg = "shared_group_id_9";
  const std::string ss = "shared_snippet_id_9_snippet_id_1";
  ok(db_->put(ss, Snippet{.key = ss, .super_key = sg, .description = "shared one"}.serialize()));
  ok(db_->put(sg, Group{.key = sg, .title = "Team", .children = {ss}}.serialize()));
  EXPECT_EQ(found("Team", SearchFilter{.scope = {"groupName"}}), std::vector<std::string>{"shared one"});
  EXPECT_EQ(ok(db_->search_snippets("", std::nullopt)).size(), 4u);
  db_->set_user_id("nobody");
  EXPECT_TRUE(ok(db_->search_snippets_with_files("x", std::nullopt)).empty());
}

}  // namespace
}  // namespace tvl_db
