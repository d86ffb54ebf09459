// A library record that does not read (written raw, as the page command
// that stores any text under any key can) must cost the user that record
// only: the trigger list, the searches and the listings keep the rest.

#include <gtest/gtest.h>

#include <algorithm>

#include "library_fixture.h"
#include "tvl_testing/log_capture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;
using Names = std::vector<std::string>;

// Text no reader accepts, each with a marker that must never reach the log.
constexpr const char* kGarbage[] = {
    R"({"description":"SECRET-CONTENT","files":[)",
    "SECRET-CONTENT",
    R"(["SECRET-CONTENT"])",
    R"({"key":"SECRET-CONTENT","files":"SECRET-CONTENT"})",
};

class DamagedRecordTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    work_ = add_group("Work", root_);
    good_ = add_snippet(work_, "good one", {"good"});
    bad_ = add_snippet(work_, "bad one", {"bad"}).key;
    two_files_ = add_snippet(root_, "two files", {"kept", "lost"});
  }

  void damage(const std::string& key, const char* garbage) { ok(db_->put(key, garbage)); }

  Names triggers() {
    const TriggerList list = ok(db_->reset_triggers());
    if (!list) return {};
    EXPECT_EQ(db_->get_triggers(), list);
    Names out;
    for (const auto& e : *list) out.push_back(e.abbr_prefix);
    return out;
  }
  static Names descriptions(const std::vector<Snippet>& snippets) {
    Names out;
    for (const auto& s : snippets) out.push_back(s.description);
    return out;
  }
  static Names abbrs(const std::vector<File>& files) {
    Names out;
    for (const auto& f : files) out.push_back(f.abbr);
    return out;
  }

  std::string work_;
  Snippet good_;
  std::string bad_;
  Snippet two_files_;
};

TEST_F(DamagedRecordTest, TheRestOfTheLibraryStaysWhateverTheGarbage) {
  for (const char* garbage : kGarbage) {
    SCOPED_TRACE(garbage);
    damage(bad_, garbage);
    damage(two_files_.files[1], garbage);

    EXPECT_EQ(triggers(), (Names{"good", "kept"}));

    EXPECT_EQ(descriptions(ok(db_->search_snippets("", std::nullopt))),
              (Names{"good one", "two files"}));
    EXPECT_EQ(descriptions(ok(db_->search_snippets("one", std::nullopt))), (Names{"good one"}));
    Names with_files;
    for (const auto& s : ok(db_->search_snippets_with_files("o", std::nullopt))) {
      with_files.push_back(s.snippet.description + ":" + std::to_string(s.files.size()));
    }
    EXPECT_EQ(with_files, (Names{"good one:1", "two files:1"}));
    EXPECT_EQ(abbrs(ok(db_->search_files("text of"))), (Names{"good", "kept"}));

    EXPECT_EQ(descriptions(ok(db_->get_snippets())), (Names{"good one", "two files"}));
    EXPECT_EQ(descriptions(ok(db_->get_snippets_raw())), (Names{"good one", "two files"}));
    EXPECT_EQ(descriptions(ok(db_->get_group_all_snippets(work_))), (Names{"good one"}));
    EXPECT_EQ(descriptions(ok(db_->get_group_all_snippets_visible(root_))),
              (Names{"good one", "two files"}));
    EXPECT_EQ(abbrs(ok(db_->get_files())), (Names{"good", "kept"}));
    EXPECT_EQ(abbrs(ok(db_->get_files_by_snippet(two_files_.files))), (Names{"kept"}));

    // Read by its key, the damaged record still says so.
    const auto snippet_raw = db_->get_snippet_raw(bad_);
    const auto snippet = db_->get_snippet(bad_);
    const auto lost_file = db_->get_file(two_files_.files[1]);
    for (const DbError* error : {snippet_raw ? nullptr : &snippet_raw.error(),
                                 snippet ? nullptr : &snippet.error(),
                                 lost_file ? nullptr : &lost_file.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, DbError::Kind::Serialization);
    }
  }
}

TEST_F(DamagedRecordTest, TheNextStartStillExpandsTheRest) {
  damage(bad_, kGarbage[0]);
  db_.reset();
  OpenOptions options;
  options.credentials.use_keyring = false;
  auto reopened = Database::open(dir_.path().string(), options);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  db_ = std::move(*reopened);
  EXPECT_TRUE(db_->get_triggers()->empty());
  EXPECT_EQ(triggers(), (Names{"good", "kept", "lost"}));
  EXPECT_EQ(db_->get_triggers()->size(), 3u);
}

TEST_F(DamagedRecordTest, TheWarningNamesTheKeyOnceAndNeverTheContent) {
  damage(bad_, kGarbage[0]);
  damage(two_files_.files[1], kGarbage[0]);
  tvl_testing::LogCapture log;
  for (int keystroke = 0; keystroke < 3; ++keystroke) {
    triggers();
    ok(db_->search_snippets("go", std::nullopt));
    ok(db_->get_snippets());
    ok(db_->get_files_by_snippet(two_files_.files));
    // A write in between makes every walk read the library again.
    add_group("g" + std::to_string(keystroke), root_);
  }
  for (const auto& key : {bad_, two_files_.files[1]}) {
    SCOPED_TRACE(key);
    const auto lines = log.with(key);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(log.contains("SECRET-CONTENT"));
}

}  // namespace
}  // namespace tvl_db
