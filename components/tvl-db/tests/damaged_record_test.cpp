// A library record that does not read (written raw, as the page command
// that stores any text under any key can) must cost the user that record
// only: the trigger list, the searches and the listings keep the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library_fixture.h"
#include "tvl_testing/log_capture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;
using Names = std::vector<std::string>;

// Text no reader accepts (of a snippet, a file or a group), each with a
// marker that must never reach the log.
constexpr const char* kGarbage[] = {
    R"({"description":"SECRET-CONTENT","files":[)",
    "SECRET-CONTENT",
    R"(["SECRET-CONTENT"])",
    R"({"key":"SECRET-CONTENT","files":"SECRET-CONTENT","children":"SECRET-CONTENT"})",
    // A whole file but for its content: a bad escape, and none at all.
    R"({"key":"file_id_x","superKey":"snippet_id_x","filename":"f","content":"SECRET-CONTENT \q",)"
    R"("env":"plain","abbr":"lost"})",
    R"({"key":"file_id_x","superKey":"snippet_id_x","filename":"f","content":null,"env":"plain","abbr":"lost"})",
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
    for (const auto& e : *list) out.emplace_back(e.abbr_prefix());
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
    EXPECT_EQ(names_of(two_files_.files),
              (std::vector<FileName>{{two_files_.files[0], "kept.txt"}}));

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

// A group that does not read hides what only it lists (its settings and
// children are unknown), and nothing else: not its siblings, not the rest
// of its parent, not the shared copies.
class DamagedGroupTest : public DamagedRecordTest {
 protected:
  void SetUp() override {
    DamagedRecordTest::SetUp();
    holder_ = add_group("Holder", root_);
    broken_ = add_group("Broken", holder_);
    add_snippet(broken_, "hidden one", {"hidden"});
    add_snippet(add_group("Deeper", broken_), "deeper one", {"deeper"});
    add_snippet(holder_, "after one", {"after"});
    share("team", "shared one", "team");
    bad_shared_ = share("lost", "lost copy", "lostcopy");
  }

  // A stored shared copy (which makes it active) with one snippet and file.
  std::string share(const std::string& id, const std::string& description,
                    const std::string& abbr) {
    const std::string group_key = "shared_group_id_" + id;
    const std::string snippet_key = "shared_snippet_id_" + id + "_snippet_id_1";
    const std::string file_key = "shared_file_id_" + id + "_file_id_1";
    ok(db_->put(file_key, File{.key = file_key,
                               .super_key = snippet_key,
                               .filename = abbr + ".txt",
                               .content = "text of " + abbr,
                               .env = "plain",
                               .abbr = abbr,
                               .valid = 1}
                              .serialize()));
    ok(db_->put(snippet_key, Snippet{.key = snippet_key,
                                     .super_key = group_key,
                                     .description = description,
                                     .files = {file_key}}
                                 .serialize()));
    ok(db_->put(group_key,
                Group{.key = group_key, .title = id, .children = {snippet_key}}.serialize()));
    return group_key;
  }

  static Names titles(const std::vector<Group>& groups) {
    Names out;
    for (const auto& g : groups) out.push_back(g.title);
    return out;
  }

  std::string holder_;
  std::string broken_;
  std::string bad_shared_;
};

TEST_F(DamagedGroupTest, TheOtherGroupsStayWhateverTheGarbage) {
  struct Walk {
    const char* name;
    std::function<Names()> read;
    Names expected;
  };
  const std::vector<Walk> walks = {
      {"triggers", [&] { return triggers(); }, {"good", "bad", "kept", "lost", "after", "team"}},
      {"search all",
       [&] { return descriptions(ok(db_->search_snippets("", std::nullopt))); },
       {"good one", "bad one", "two files", "after one", "shared one"}},
      {"search word",
       [&] { return descriptions(ok(db_->search_snippets("one", std::nullopt))); },
       {"good one", "bad one", "after one", "shared one"}},
      {"search files",
       [&] { return abbrs(ok(db_->search_files("text of"))); },
       {"good", "bad", "kept", "lost", "after", "team"}},
      {"groups", [&] { return titles(ok(db_->get_groups())); }, {"Work", "Holder", "Snippets"}},
      {"snippets",
       [&] { return descriptions(ok(db_->get_snippets())); },
       {"good one", "bad one", "two files", "after one"}},
      {"raw snippets",
       [&] { return descriptions(ok(db_->get_snippets_raw())); },
       {"good one", "bad one", "two files", "after one"}},
      {"group snippets",
       [&] { return descriptions(ok(db_->get_group_all_snippets(holder_))); },
       {"after one"}},
      {"visible snippets",
       [&] { return descriptions(ok(db_->get_group_all_snippets_visible(root_))); },
       {"good one", "bad one", "two files", "after one"}},
      {"files",
       [&] { return abbrs(ok(db_->get_files())); },
       {"good", "bad", "kept", "lost", "after"}},
  };
  for (const char* garbage : kGarbage) {
    SCOPED_TRACE(garbage);
    damage(broken_, garbage);
    damage(bad_shared_, garbage);
    for (const auto& walk : walks) {
      SCOPED_TRACE(walk.name);
      EXPECT_EQ(walk.read(), walk.expected);
    }
  }
}

// A change must know the whole tree it acts on: moving a group whose
// descendants cannot all be read could move it below itself.
TEST_F(DamagedGroupTest, ChangesThatMeetItStillFail) {
  damage(broken_, kGarbage[0]);
  const auto moved = db_->move_group(holder_, work_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind, DbError::Kind::Serialization);
  const auto deleted = db_->delete_group(holder_);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, DbError::Kind::Serialization);
  EXPECT_EQ(titles(ok(db_->get_groups())), (Names{"Work", "Holder", "Snippets"}));
}

TEST_F(DamagedGroupTest, TheWarningNamesTheKeyOnceAndNeverTheContent) {
  damage(broken_, kGarbage[0]);
  damage(bad_shared_, kGarbage[0]);
  tvl_testing::LogCapture log;
  for (int keystroke = 0; keystroke < 3; ++keystroke) {
    triggers();
    ok(db_->search_snippets("go", std::nullopt));
    ok(db_->get_groups());
    ok(db_->get_snippets());
    ok(db_->backup());
    add_group("g" + std::to_string(keystroke), root_);
  }
  for (const auto& key : {broken_, bad_shared_}) {
    SCOPED_TRACE(key);
    const auto lines = log.with(key);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN]"), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(log.contains("SECRET-CONTENT"));
}

}  // namespace
}  // namespace tvl_db
