// The routes over a real store on a temporary folder, seeded with a tree
// that holds every case the scope rules decide: a group under two parents,
// a group that lists its ancestor, a child whose record is missing, a
// shared copy, another account's tree, deleted and orphaned files.

#include "tvl_local_api/routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_local_api/openapi.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_local_api {
namespace {

using tvl_models::File;
using tvl_models::Group;
using tvl_models::Snippet;

constexpr std::string_view kJson = "application/json";
const std::string kNotFound = R"({"message":"Not found"})";

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    routes_ = std::make_unique<Routes>(db_);
    seed();
  }

  void put(const std::string& key, const std::string& value) {
    auto done = db_->put(key, value);
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  void group(const std::string& key, const std::string& parent, std::vector<std::string> children) {
    Group g;
    g.key = key;
    g.super_key = parent;
    g.title = "title of " + key;
    g.children = std::move(children);
    put(key, g.serialize());
  }
  void snippet(const std::string& key, const std::string& parent, std::vector<std::string> files) {
    Snippet s;
    s.key = key;
    s.super_key = parent;
    s.description = "description of " + key;
    s.files = std::move(files);
    s.created_at = s.updated_at = "2026-01-02T03:04:05Z";
    put(key, s.serialize());
  }
  void file(const std::string& key, const std::string& parent, int valid,
            std::string content = "text") {
    File f;
    f.key = key;
    f.super_key = parent;
    f.filename = key + ".txt";
    f.content = std::move(content);
    f.env = "plain";
    f.abbr = "abbr";
    f.valid = valid;
    put(key, f.serialize());
  }

  void seed() {
    group("group_root_id_local", "",
          {"group_id_a", "group_id_missing", "shared_group_id_s", "group_id_b", "snippet_id_top"});
    group("group_id_a", "group_root_id_local", {"snippet_id_1", "group_id_b"});
    // Lists its own ancestor: the walk must still end.
    group("group_id_b", "group_id_a", {"snippet_id_2", "group_id_a"});
    group("shared_group_id_s", "", {"shared_snippet_id_s"});
    group("group_root_id_other", "", {"group_id_other"});
    group("group_id_other", "group_root_id_other", {"snippet_id_other"});
    group("group_root_id_bare", "", {});

    snippet("snippet_id_top", "group_root_id_local", {});
    snippet("snippet_id_1", "group_id_a", {"file_id_1", "file_id_dead"});
    snippet("snippet_id_2", "group_id_b", {});
    snippet("snippet_id_under_missing", "group_id_missing", {});
    snippet("shared_snippet_id_s", "shared_group_id_s", {});
    snippet("snippet_id_other", "group_id_other", {"file_id_other"});

    file("file_id_1", "snippet_id_1", 1, "a\"b\\c\n\t\x01\x1f/é 字");
    file("file_id_dead", "snippet_id_1", 0);
    file("file_id_orphan", "snippet_id_gone", 1);
    file("file_id_other", "snippet_id_other", 1);
  }

  // Through one `Routes` for the whole test, as the server asks: each
  // answer must hold whatever the store held when it was asked.
  Answer get(std::string_view target) { return routes_->answer("GET", target); }

  std::string stored(const std::string& key) { return db_->get(key).value().value_or(""); }

  // An answer without its tag.
  static Answer untagged(Answer answer) {
    std::erase_if(answer.headers, [](const auto& header) { return header.first == "etag"; });
    return answer;
  }
  static std::string etag_of(const Answer& answer) {
    for (const auto& [name, value] : answer.headers) {
      if (name == "etag") return value;
    }
    return {};
  }

  static std::vector<std::string> keys_of(const Answer& answer) {
    std::vector<std::string> keys;
    for (const auto& record : nlohmann::json::parse(answer.body_bytes())) keys.push_back(record["key"]);
    return keys;
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::unique_ptr<Routes> routes_;
};

TEST_F(RoutesTest, ItemRoutesAnswerOnlyTheAccountsLiveRecords) {
  struct Case {
    std::string target;
    int status;
    std::string record;  // the stored record the body must equal; empty: "Not found"
  };
  const std::vector<Case> cases = {
      {"/api/groups/group_root_id_local", 200, "group_root_id_local"},
      {"/api/groups/group_id_b", 200, "group_id_b"},
      {"/api/groups/group%5Fid%5Fa", 200, "group_id_a"},
      {"/api/groups/group_id_a?ignored=1", 200, "group_id_a"},
      {"/api/groups/group_id_missing", 404, ""},   // in scope, no record
      {"/api/groups/shared_group_id_s", 404, ""},  // shared copies are not walked
      {"/api/groups/group_id_other", 404, ""},     // another account
      {"/api/groups/group_root_id_other", 404, ""},
      {"/api/groups/group_id_nowhere", 404, ""},
      {"/api/snippets/snippet_id_2", 200, "snippet_id_2"},
      {"/api/snippets/snippet_id_top", 200, "snippet_id_top"},
      {"/api/snippets/snippet_id_under_missing", 200, "snippet_id_under_missing"},
      {"/api/snippets/shared_snippet_id_s", 404, ""},
      {"/api/snippets/snippet_id_other", 404, ""},
      {"/api/snippets/snippet_id_nowhere", 404, ""},
      {"/api/files/file_id_1", 200, "file_id_1"},
      {"/api/files/file_id_dead", 404, ""},    // deleted, awaiting sync
      {"/api/files/file_id_orphan", 404, ""},  // no snippet vouches for its account
      {"/api/files/file_id_other", 404, ""},
      {"/api/files/file_id_nowhere", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = get(c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, kJson);
    EXPECT_EQ(answer.body_bytes(), c.record.empty() ? kNotFound : stored(c.record));
  }
}

TEST_F(RoutesTest, SnippetBodyListsOnlyLiveFilesInStoredKeyOrder) {
  const Answer answer = get("/api/snippets/snippet_id_1");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body_bytes(),
            R"({"key":"snippet_id_1","gid":null,"superKey":"group_id_a","description":)"
            R"("description of snippet_id_1","files":["file_id_1"],"createdat":)"
            R"("2026-01-02T03:04:05Z","updatedat":"2026-01-02T03:04:05Z","public":false,)"
            R"("flag":)" +
                std::to_string(Snippet{}.flag) +
                R"(,"rawurl":null,"pluginMode":null,"pluginEntry":null})");
}

TEST_F(RoutesTest, BodiesEscapeOnlyQuotesBackslashesAndControlCharacters) {
  const Answer answer = get("/api/files/file_id_1");
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.body_bytes().find(R"("content":"a\"b\\c\n\t\u0001\u001f/é 字")"), std::string::npos)
      << answer.body_bytes();
}

TEST_F(RoutesTest, ListsHoldTheAccountsRecordsOnce) {
  const Answer groups = get("/api/groups");
  ASSERT_EQ(groups.status, 200);
  EXPECT_EQ(groups.content_type, kJson);
  EXPECT_EQ(keys_of(groups),
            (std::vector<std::string>{"group_root_id_local", "group_id_a", "group_id_b"}));
  EXPECT_EQ(groups.body_bytes(), "[" + stored("group_root_id_local") + "," + stored("group_id_a") + "," +
                             stored("group_id_b") + "]");

  const Answer snippets = get("/api/snippets");
  ASSERT_EQ(snippets.status, 200);
  EXPECT_EQ(keys_of(snippets),
            (std::vector<std::string>{"snippet_id_1", "snippet_id_2", "snippet_id_top"}));
  EXPECT_EQ(get("/api/snippets"), snippets);
}

TEST_F(RoutesTest, AnAccountWithoutARootSeesNothing) {
  db_->set_user_id("nobody");
  EXPECT_EQ(untagged(get("/api/groups")), (Answer{200, "[]", std::string(kJson)}));
  EXPECT_EQ(untagged(get("/api/snippets")), (Answer{200, "[]", std::string(kJson)}));
  for (const char* target : {"/api/groups/group_id_a", "/api/snippets/snippet_id_1",
                             "/api/files/file_id_1", "/api/groups/group_root_id_local"}) {
    EXPECT_EQ(get(target), (Answer{404, kNotFound, std::string(kJson)})) << target;
  }
}

TEST_F(RoutesTest, AnEmptyRootListsItselfAndNoSnippet) {
  db_->set_user_id("bare");
  EXPECT_EQ(keys_of(get("/api/groups")), std::vector<std::string>{"group_root_id_bare"});
  EXPECT_EQ(get("/api/snippets").body_bytes(), "[]");
}

TEST_F(RoutesTest, UnroutedPathsAndOtherMethodsHaveNoBody) {
  struct Case {
    std::string method, target;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/groups/", 404},
      {"GET", "/api", 404},
      {"GET", "/", 404},
      {"GET", "/API/groups", 404},
      {"GET", "/api/groups/a/b", 404},
      {"GET", "/api/files/", 404},
      {"POST", "/api/groups", 405},
      {"DELETE", "/api/files/file_id_1", 405},
      {"PUT", "/openapi.json", 405},
      {"POST", "/nothing", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route(*db_, c.method, c.target), (Answer{c.status, "", ""}))
        << c.method << " " << c.target;
    EXPECT_FALSE(reads_store(c.method, c.target)) << c.method << " " << c.target;
  }
}

TEST_F(RoutesTest, OnlyTheLibraryRoutesReadTheStore) {
  for (const char* target : {"/api/groups", "/api/groups/group_id_a", "/api/snippets?x=1",
                             "/api/snippets/snippet_id_1", "/api/files/file%5Fid"}) {
    EXPECT_TRUE(reads_store("GET", target)) << target;
    EXPECT_TRUE(reads_store("HEAD", target)) << target;
  }
  for (const char* target : {"/openapi.json", "/api/groups/%FF"}) {
    EXPECT_FALSE(reads_store("GET", target)) << target;
  }
}

TEST_F(RoutesTest, AnItemIsAnsweredQuicklyOnlyWhileTheKeptTreeIsCurrent) {
  const std::string item = "/api/snippets/snippet_id_1";
  EXPECT_EQ(routes_->answer_quickly("GET", "/openapi.json"), get("/openapi.json"));
  EXPECT_EQ(routes_->answer_quickly("POST", "/api/groups"), (Answer{405, "", ""}));
  EXPECT_EQ(routes_->answer_quickly("GET", item), std::nullopt);  // nothing walked yet
  const Answer answer = get(item);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(routes_->answer_quickly("GET", item), answer);
  EXPECT_EQ(routes_->answer_quickly("GET", "/api/snippets"), std::nullopt);
  EXPECT_EQ(routes_->answer_quickly("GET", "/api/groups"), std::nullopt);

  put("unrelated", "x");
  EXPECT_EQ(routes_->answer_quickly("GET", item), std::nullopt);
  EXPECT_EQ(get(item), answer);
  db_->set_user_id("other");
  EXPECT_EQ(routes_->answer_quickly("GET", item), std::nullopt);
}

// Each list is made once for a state of the library and sent from there:
// after every kind of edit the next answer holds the bytes a fresh read
// makes, and its tag changes exactly when those bytes do.
TEST_F(RoutesTest, KeptListsSendWhatAFreshReadSendsAfterEveryEdit) {
  struct Case {
    const char* what;
    std::function<void()> edit;
    bool groups_change, snippets_change;
  };
  const std::vector<Case> cases = {
      {"nothing but a write elsewhere", [&] { put("unrelated", "x"); }, false, false},
      {"a snippet's files change", [&] { snippet("snippet_id_2", "group_id_b", {"file_id_1"}); }, false, true},
      {"a file stops being valid", [&] { file("file_id_1", "snippet_id_1", 0); }, false, true},
      // A sync writes its records in batches, beside records of its own.
      {"a sync rewrites a snippet in one batch",
       [&] {
         Snippet s = db_->get_snippet_raw("snippet_id_1").value().value();
         s.description = "pulled";
         ASSERT_TRUE(db_->apply({{s.key, s.serialize()}, {"sync_state_cursor", "7"}}).has_value());
       },
       false, true},
      {"an import adds a snippet and its group's list in one batch",
       [&] {
         Snippet s;
         s.key = "snippet_id_imported";
         s.super_key = "group_id_b";
         s.description = "imported";
         Group b = db_->get_group("group_id_b").value().value();
         b.children.push_back(s.key);
         ASSERT_TRUE(db_->apply({{s.key, s.serialize()}, {b.key, b.serialize()}}).has_value());
       },
       true, true},
      {"a snippet is deleted", [&] { ASSERT_TRUE(db_->delete_snippet("snippet_id_imported").has_value()); }, true,
       true},
      {"a group leaves the tree", [&] { group("group_root_id_local", "", {"group_id_b", "snippet_id_top"}); },
       true, true},
      {"a group is added under the root",
       [&] {
         group("group_id_new", "group_root_id_local", {});
         group("group_root_id_local", "", {"group_id_a", "group_id_new", "snippet_id_top"});
       },
       true, true},
      {"the root is removed", [&] { ASSERT_TRUE(db_->remove_key("group_root_id_local").has_value()); }, true,
       true},
      {"another account signs in, with no write", [&] { db_->set_user_id("other"); }, true, true},
  };
  const auto check = [&](const char* target, std::string& tag) {
    const Answer kept = get(target);
    EXPECT_EQ(kept, route(*db_, "GET", target)) << target;
    tag = etag_of(kept);
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"') && tag.size() > 2) << target << " " << tag;
    EXPECT_EQ(get(target), kept) << target;
  };
  std::string groups_tag, snippets_tag;
  check("/api/groups", groups_tag);
  check("/api/snippets", snippets_tag);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    const std::string groups_before = groups_tag, snippets_before = snippets_tag;
    check("/api/groups", groups_tag);
    check("/api/snippets", snippets_tag);
    EXPECT_EQ(groups_tag != groups_before, c.groups_change);
    EXPECT_EQ(snippets_tag != snippets_before, c.snippets_change);
  }
}

// An item's answer is kept for a state of the library and account: after
// every kind of edit, each item (asked slowly, then quickly, then again,
// under two spellings of its key) answers what a fresh read answers.
TEST_F(RoutesTest, KeptItemsAnswerWhatAFreshReadAnswersAfterEveryEdit) {
  struct Case {
    const char* what;
    std::function<void()> edit;
  };
  const std::vector<Case> cases = {
      {"nothing but a write elsewhere", [&] { put("unrelated", "x"); }},
      {"the snippet's own record", [&] { snippet("snippet_id_1", "group_id_a", {"file_id_1"}); }},
      {"a file's content", [&] { file("file_id_1", "snippet_id_1", 1, "other text"); }},
      {"a file stops being valid", [&] { file("file_id_1", "snippet_id_1", 0); }},
      {"it is valid again", [&] { file("file_id_1", "snippet_id_1", 1); }},
      {"a group's title", [&] { group("group_id_a", "group_root_id_local", {"snippet_id_1"}); }},
      {"a group leaves the tree", [&] { group("group_root_id_local", "", {"snippet_id_top"}); }},
      {"it comes back",
       [&] {
         group("group_root_id_local", "", {"group_id_a", "snippet_id_top"});
       }},
      {"another account signs in, with no write", [&] { db_->set_user_id("other"); }},
      {"this one again, with no write", [&] { db_->set_user_id("local"); }},
  };
  const std::vector<std::string> items = {
      "/api/snippets/snippet_id_1", "/api/snippets/snippet%5Fid_1",
      "/api/groups/group_id_a",     "/api/files/file_id_1",
      "/api/files/file%5Fid_1",     "/api/snippets/snippet_id_other",
  };
  const auto check = [&] {
    for (const auto& item : items) {
      const Answer fresh = route(*db_, "GET", item);
      EXPECT_EQ(get(item), fresh) << item;
      EXPECT_EQ(routes_->answer_quickly("GET", item).value_or(fresh), fresh) << item;
      EXPECT_EQ(routes_->answer_quickly("HEAD", item).value_or(fresh), fresh) << item;
      EXPECT_EQ(get(item), fresh) << item;
    }
  };
  check();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    check();
  }
}

// The items kept are bounded: a client that asks for every record of a
// large library does not hold them all. Each spelling of a key is an item
// of its own here, so one record serves as many.
TEST_F(RoutesTest, KeptItemsAreBoundedAndKeepTheLatest) {
  const auto spelling = [](unsigned bits) {
    std::string key;
    for (const char c : std::string("snippet_id_1")) {
      const bool escaped = (bits & 1) != 0;
      bits >>= 1;
      constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      key += escaped ? std::string{'%', kHex[byte >> 4], kHex[byte & 0xf]} : std::string(1, c);
    }
    return "/api/snippets/" + key;
  };
  const auto body_of = [&](unsigned bits) { return get(spelling(bits)).shared_body; };
  const auto first = body_of(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(body_of(0), first);  // kept
  // Far more spellings than could be kept: the first is let go, the
  // latest is kept.
  for (unsigned bits = 1; bits < 2048; ++bits) ASSERT_NE(body_of(bits), nullptr);
  EXPECT_NE(body_of(0), first);
  const auto latest = body_of(2047);
  EXPECT_EQ(body_of(2047), latest);
  EXPECT_EQ(*latest, *first);
}

// Every route's 200 is tagged, kept or made afresh, and a request that
// names the tag of the answer it would get is answered 304, by either way
// of answering.
TEST_F(RoutesTest, IfNoneMatchAnswers304OnlyForTheAnswersCurrentTag) {
  for (const std::string target : {"/api/snippets", "/api/groups", "/api/snippets/snippet_id_1",
                                   "/api/groups/group_id_a", "/api/files/file_id_1", "/openapi.json"}) {
    SCOPED_TRACE(target);
    const std::string tag = etag_of(get(target));
    ASSERT_TRUE(tag.size() > 2 && tag.starts_with('"') && tag.ends_with('"')) << tag;
    EXPECT_EQ(etag_of(route(*db_, "GET", target)), tag);
    const std::string bare = tag.substr(1, tag.size() - 2);
    struct Case {
      std::string header;
      int status;
    };
    const std::vector<Case> cases = {
        {tag, 304},           {"W/" + tag, 304},  {"\"other\", " + tag, 304}, {" " + tag + " ,\"x\"", 304},
        {"*", 304},           {"", 200},          {"\"other\"", 200},         {bare, 200},
        {"W/\"" + bare, 200}, {tag + "x", 200},
    };
    const Answer fresh = route(*db_, "GET", target);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.header);
      for (const bool quickly : {false, true}) {
        const Answer got = quickly ? routes_->answer_quickly("GET", target, c.header).value_or(Answer{})
                                   : routes_->answer("GET", target, c.header);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(etag_of(got), tag);
        if (c.status == 304) {
          EXPECT_EQ(got.body_bytes(), "");
          EXPECT_EQ(got.content_type, "");
        } else {
          EXPECT_EQ(got, fresh);
        }
      }
    }
  }
  // A failure carries no tag and is never 304.
  EXPECT_EQ(routes_->answer("GET", "/api/snippets/snippet_id_nowhere", "*"), (Answer{404, kNotFound, std::string(kJson)}));

  // Once an answer has changed, the old tag gets the new one; one that has
  // not changed keeps its tag.
  const std::string list_tag = etag_of(get("/api/snippets"));
  const std::string item_tag = etag_of(get("/api/snippets/snippet_id_2"));
  const std::string other_tag = etag_of(get("/api/snippets/snippet_id_1"));
  snippet("snippet_id_2", "group_id_b", {"file_id_1"});
  for (const auto& [target, tag] : {std::pair{"/api/snippets", list_tag}, std::pair{"/api/snippets/snippet_id_2", item_tag}}) {
    const Answer changed = routes_->answer("GET", target, tag);
    EXPECT_EQ(changed, route(*db_, "GET", target)) << target;
    EXPECT_EQ(changed.status, 200) << target;
    EXPECT_NE(etag_of(changed), tag) << target;
  }
  EXPECT_EQ(routes_->answer("GET", "/api/snippets/snippet_id_1", other_tag).status, 304);
}

TEST_F(RoutesTest, AListIsAnsweredQuicklyWhileItsKeptAnswerIsCurrent) {
  for (const char* list : {"/api/groups", "/api/snippets"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(routes_->answer_quickly("GET", list), std::nullopt);  // not made yet
    const Answer made = get(list);
    EXPECT_EQ(routes_->answer_quickly("GET", list), made);
    EXPECT_EQ(routes_->answer_quickly("HEAD", list), made);
    put("unrelated", "x");
    EXPECT_EQ(routes_->answer_quickly("GET", list), std::nullopt);
    EXPECT_EQ(get(list), made);
    db_->set_user_id("other");
    EXPECT_EQ(routes_->answer_quickly("GET", list), std::nullopt);
    db_->set_user_id("local");
  }
}

// What is kept for a state of the library goes at the first flush after a
// write, not when a request next asks: a list of a large library is tens
// of MiB. A flush with no write since keeps it, and a send under way keeps
// the body it sends.
TEST_F(RoutesTest, KeptAnswersAreLetGoOnceTheLibraryChanges) {
  for (const char* target : {"/api/groups", "/api/snippets", "/api/snippets/snippet_id_1"}) {
    SCOPED_TRACE(target);
    Answer sending = get(target);
    const std::weak_ptr<const std::string> kept = sending.shared_body;
    ASSERT_FALSE(kept.expired());
    ASSERT_TRUE(db_->flush().has_value());
    EXPECT_EQ(get(target).shared_body, sending.shared_body) << "let go with no write";
    put("unrelated", "x");
    ASSERT_TRUE(db_->flush().has_value());
    EXPECT_FALSE(kept.expired()) << "taken from a send under way";
    sending = Answer{};
    EXPECT_TRUE(kept.expired()) << "kept after the library changed";
    const Answer made_again = get(target);
    EXPECT_EQ(made_again.body_bytes(), route(*db_, "GET", target).body_bytes());
  }
}

// A failing store is asked again by the next request, not answered from a
// kept failure; once repaired, the list is made again.
TEST_F(RoutesTest, AFailedListIsNotKept) {
  const Answer good = get("/api/groups");
  const std::string readable = stored("group_id_b");
  put("group_id_b", "{not a group");
  tvl_testing::LogCapture log;
  const Answer internal{500, R"({"message":"Internal error"})", std::string(kJson)};
  EXPECT_EQ(get("/api/groups"), internal);
  EXPECT_EQ(routes_->answer_quickly("GET", "/api/groups"), std::nullopt);
  EXPECT_EQ(get("/api/groups"), internal);
  EXPECT_EQ(log.with("[LocalAPI] list_groups: ").size(), 2u);
  put("group_id_b", readable);
  EXPECT_EQ(get("/api/groups"), good);
}

// Each edit is made after a request has seen the library as it was; the
// very next request must see the edit.
TEST_F(RoutesTest, EveryWriteAndAccountChangeIsSeenByTheNextRequest) {
  const auto parent_lists = [this](std::vector<std::string> root_children, std::vector<std::string> b_children) {
    group("group_root_id_local", "", std::move(root_children));
    group("group_id_b", "group_id_a", std::move(b_children));
  };
  struct Case {
    const char* what;
    std::function<void()> edit;
    const char* target;
    int before, after;
  };
  const std::vector<Case> cases = {
      {"a group leaves the tree",
       [&] { parent_lists({"group_id_b", "snippet_id_top"}, {"snippet_id_2"}); },
       "/api/snippets/snippet_id_1", 200, 404},
      {"it comes back in one batch",
       [&] {
         Group root;
         root.key = "group_root_id_local";
         root.children = {"group_id_a"};
         ASSERT_TRUE(db_->apply({{root.key, root.serialize()}}).has_value());
       },
       "/api/files/file_id_1", 404, 200},
      {"a snippet moves to another account's group",
       [&] { snippet("snippet_id_1", "group_id_other", {"file_id_1"}); },
       "/api/snippets/snippet_id_1", 200, 404},
      {"a new group is added",
       [&] {
         group("group_id_new", "group_root_id_local", {});
         group("group_root_id_local", "", {"group_id_a", "group_id_new"});
       },
       "/api/groups/group_id_new", 404, 200},
      {"a group is dropped from its parent's list, its record kept",
       [&] { group("group_root_id_local", "", {"group_id_a"}); }, "/api/groups/group_id_new", 200, 404},
      {"the root is removed", [&] { ASSERT_TRUE(db_->remove_key("group_root_id_local").has_value()); },
       "/api/groups/group_id_a", 200, 404},
      {"another account signs in, with no write",
       [&] { db_->set_user_id("other"); }, "/api/snippets/snippet_id_other", 404, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get(c.target).status, c.before);
    c.edit();
    EXPECT_EQ(get(c.target).status, c.after);
  }
}

TEST_F(RoutesTest, AGroupThatStopsReadingFailsEveryRequestUntilItIsRepaired) {
  ASSERT_EQ(get("/api/snippets/snippet_id_1").status, 200);
  const std::string readable = stored("group_id_b");
  put("group_id_b", "{not a group");
  tvl_testing::LogCapture log;
  const Answer internal{500, R"({"message":"Internal error"})", std::string(kJson)};
  EXPECT_EQ(get("/api/snippets/snippet_id_1"), internal);
  EXPECT_EQ(get("/api/snippets/snippet_id_1"), internal);
  EXPECT_EQ(log.with("[LocalAPI] get_snippet keys: ").size(), 2u);
  put("group_id_b", readable);
  EXPECT_EQ(get("/api/snippets/snippet_id_1").status, 200);
}

// Requests on other threads keep refilling the kept tree while it is edited:
// the editing thread's own next request still sees each edit.
TEST_F(RoutesTest, ConcurrentRequestsDoNotHideAWrite) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      while (!done) (void)get(i % 2 == 0 ? "/api/snippets/snippet_id_1" : "/api/snippets");
    });
  }
  for (int round = 0; round < 100; ++round) {
    const bool inside = round % 2 == 1;
    group("group_root_id_local", "", inside ? std::vector<std::string>{"group_id_a"} : std::vector<std::string>{});
    ASSERT_EQ(get("/api/snippets/snippet_id_1").status, inside ? 200 : 404) << round;
    ASSERT_EQ(get("/api/snippets"), route(*db_, "GET", "/api/snippets")) << round;
  }
  done = true;
  for (auto& reader : readers) reader.join();
}


TEST_F(RoutesTest, AKeyThatDecodesToBrokenTextIsRefusedInPlainText) {
  const Answer answer = get("/api/groups/%FF");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
}

TEST_F(RoutesTest, AFailingStoreAnswersInternalErrorAndLogs) {
  put("group_id_b", "{not a group");
  tvl_testing::LogCapture log;
  const Answer internal{500, R"({"message":"Internal error"})", std::string(kJson)};
  EXPECT_EQ(get("/api/groups"), internal);
  EXPECT_EQ(get("/api/groups/group_id_a"), internal);
  EXPECT_EQ(get("/api/files/file_id_1"), internal);
  // The list's own walk passes over the group that does not read; the
  // scope's walk, made beside it, fails the list.
  EXPECT_EQ(get("/api/snippets"), internal);
  EXPECT_EQ(route(*db_, "GET", "/api/snippets"), internal);
  EXPECT_EQ(log.with("[LocalAPI] list_groups: ").size(), 1u);
  EXPECT_EQ(log.with("[LocalAPI] get_group keys: ").size(), 1u);
  EXPECT_EQ(log.with("[LocalAPI] get_file keys: ").size(), 1u);
  EXPECT_EQ(log.with("[LocalAPI] list_snippets keys: ").size(), 2u);
}

TEST_F(RoutesTest, ScopeHoldsEveryReachableGroupKey) {
  auto keys = current_account_group_keys(*db_);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::unordered_set<std::string>{"group_root_id_local", "group_id_a",
                                                    "group_id_b", "group_id_missing"}));
}

TEST_F(RoutesTest, ADeepTreeIsWalkedWithoutRecursion) {
  // Deeper than a recursive walk of one frame per level fits in the
  // main thread's 8 MiB stack.
  constexpr int kDepth = 40000;
  std::vector<tvl_db::KeyWrite> writes;
  for (int i = 0; i < kDepth; ++i) {
    Group g;
    g.key = "group_id_deep" + std::to_string(i);
    if (i + 1 < kDepth) g.children = {"group_id_deep" + std::to_string(i + 1)};
    writes.push_back({g.key, g.serialize()});
  }
  Group root;
  root.key = "group_root_id_deep";
  root.children = {"group_id_deep0"};
  writes.push_back({root.key, root.serialize()});
  ASSERT_TRUE(db_->apply(writes).has_value());
  db_->set_user_id("deep");
  auto keys = current_account_group_keys(*db_);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), static_cast<std::size_t>(kDepth + 1));
}

TEST_F(RoutesTest, OpenApiRouteAnswersTheDocument) {
  EXPECT_EQ(untagged(get("/openapi.json")), (Answer{200, openapi_json(), std::string(kJson)}));
}

}  // namespace
}  // namespace tvl_local_api
