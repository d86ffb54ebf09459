#include <gtest/gtest.h>

#include "library_fixture.h"
#include "tvl_db/shared_keys.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

TEST(SharedKeys, NamespaceAndSourceKeys) {
  const struct {
    const char* key;
    bool shared;
    std::optional<std::string> source;
  } cases[] = {
      {"shared_file_id_", true, std::nullopt},
      {"shared_snippet_id_S_snippet_id_u", true, "snippet_id_u"},
      {"shared_file_id_S_file_id_f", true, "file_id_f"},
      {"shared_group_id_S", true, std::nullopt},
      {"shared_group_state:S", false, std::nullopt},
      {"shared_group_i", false, std::nullopt},
      {"group_id_x", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Database::is_shared_key(c.key), c.shared) << c.key;
    EXPECT_EQ(source_key_from_shared_key(c.key), c.source) << c.key;
  }
}

using SharedTest = LibraryTest;

TEST_F(SharedTest, ParkingNeedsAStoredCopy) {
  Group personal{.key = "group_id_p", .cloud_shared_group_id = "12"};
  EXPECT_FALSE(Database::is_parked_personal_group(personal, {}));
  EXPECT_TRUE(Database::is_parked_personal_group(personal, {"12"}));
  EXPECT_FALSE(Database::is_parked_personal_group(personal, {"123"}));
  Group copy{.key = "shared_group_id_12", .cloud_shared_group_id = "12"};
  EXPECT_FALSE(Database::is_parked_personal_group(copy, {"12"}));

  ok(db_->put("shared_group_id_12", Group{.key = "shared_group_id_12"}.serialize()));
  ok(db_->put("shared_group_id_3", Group{.key = "shared_group_id_3"}.serialize()));
  ok(db_->put("shared_group_state:12", "{}"));
  EXPECT_EQ(ok(db_->active_shared_server_ids()), (std::set<std::string, std::less<>>{"12", "3"}));
  const auto groups = ok(db_->get_shared_groups());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "shared_group_id_12");
  ok(db_->put("shared_group_id_4", "bad"));
  EXPECT_TRUE(db_->get_shared_groups().error().text().starts_with("Serialization error: "));
}


// The cloud's records of a shared group with one snippet and two files, as
// the sharer's library holds them.
struct Delivered {
  SharedGroupState state;
  Group group;
  std::vector<Snippet> snippets;
  std::vector<File> files;
};

Delivered delivered(const std::string& id, const std::string& snippet_key = "snippet_id_u") {
  Delivered d;
  d.state = {.group_id = id, .title = "Team", .abbr_prefix = "t.", .server_version = 3,
             .my_level = "expand"};
  d.group = Group{.key = "group_id_origin", .super_key = "group_root_id_x", .title = "Team",
                  .expand_in = ExpandIn{"app", {"code"}}, .cloud_shared_group_id = "99"};
  d.snippets.push_back(Snippet{.key = snippet_key, .super_key = "group_id_origin",
                               .description = "S",
                               .files = {"file_id_a", "file_id_missing", "file_id_b"}});
  for (const char* f : {"file_id_a", "file_id_b"}) {
    d.files.push_back(File{.key = f, .super_key = snippet_key, .filename = "f.txt",
                           .content = "c", .env = "plain", .abbr = "x"});
  }
  return d;
}

void write(Database& db, const Delivered& d) {
  ok(db.write_shared_group(d.state, d.group, d.snippets, d.files));
}

TEST_F(SharedTest, WritingACopy) {
  write(*db_, delivered("12"));
  const Group copy = group("shared_group_id_12");
  EXPECT_EQ(copy.super_key, "");
  EXPECT_FALSE(copy.cloud_shared_group_id);
  EXPECT_EQ(copy.prefix, "t.");
  EXPECT_EQ(copy.expand_in, (ExpandIn{"app", {"code"}}));
  EXPECT_EQ(copy.children, std::vector<std::string>{"shared_snippet_id_12_snippet_id_u"});
  const auto s = snippet_raw("shared_snippet_id_12_snippet_id_u");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->super_key, "shared_group_id_12");
  // The file that was not delivered is left out; the others keep order.
  EXPECT_EQ(s->files, (std::vector<std::string>{"shared_file_id_12_file_id_a",
                                                "shared_file_id_12_file_id_b"}));
  EXPECT_EQ(file("shared_file_id_12_file_id_a")->super_key, "shared_snippet_id_12_snippet_id_u");
  EXPECT_EQ(ok(db_->get_shared_group_state("12"))->my_level, "expand");
  // Rewriting replaces the whole copy.
  auto again = delivered("12", "snippet_id_v");
  again.files.clear();
  write(*db_, again);
  EXPECT_FALSE(present("shared_snippet_id_12_snippet_id_u"));
  EXPECT_FALSE(present("shared_file_id_12_file_id_a"));
  EXPECT_TRUE(snippet_raw("shared_snippet_id_12_snippet_id_v")->files.empty());
}

TEST_F(SharedTest, IdsThatArePrefixesOfOneAnotherStayApart) {
  write(*db_, delivered("12"));
  write(*db_, delivered("123"));
  const auto keys_of_12 = [&] {
    return count("shared_snippet_id_12_") + count("shared_file_id_12_") +
           count("shared_group_id_12") + count("shared_group_state:12");
  };
  EXPECT_EQ(keys_of_12(), 1u + 2u + 2u + 2u);  // "…_12" counts "…123" for the last two
  ok(db_->remove_shared_group("123"));
  EXPECT_EQ(count("shared_snippet_id_12_"), 1u);
  EXPECT_EQ(count("shared_file_id_12_"), 2u);
  EXPECT_TRUE(present("shared_group_id_12"));
  EXPECT_TRUE(present("shared_group_state:12"));
  EXPECT_FALSE(present("shared_group_id_123"));
  EXPECT_FALSE(present("shared_group_state:123"));
  EXPECT_EQ(count("shared_snippet_id_123"), 0u);
  EXPECT_EQ(ok(db_->list_shared_group_states()).size(), 1u);
}

TEST_F(SharedTest, OverlaysSurviveRewrites) {
  write(*db_, delivered("12"));
  auto changed = ok(db_->set_shared_group_overlay("shared_group_id_12", std::string("zz"),
                                                  std::nullopt));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->prefix, "zz");
  write(*db_, delivered("12"));
  EXPECT_EQ(group("shared_group_id_12").prefix, "zz");
  EXPECT_EQ(ok(db_->get_shared_group_state("12"))->overlay_prefix, "zz");
  auto own = delivered("12");
  own.state.overlay_prefix = "yy";
  write(*db_, own);
  EXPECT_EQ(group("shared_group_id_12").prefix, "yy");

  auto refused = db_->set_shared_group_overlay("shared_snippet_id_12_snippet_id_u", "p", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Invalid operation: Not a shared group key: shared_snippet_id_12_snippet_id_u");
  EXPECT_FALSE(ok(db_->set_shared_group_overlay("shared_group_id_77", "p", std::nullopt)));

  EXPECT_FALSE(ok(db_->update_shared_group_level("12", "expand")));
  EXPECT_TRUE(ok(db_->update_shared_group_level("12", "manage")));
  EXPECT_FALSE(ok(db_->update_shared_group_level("77", "manage")));
}

TEST_F(SharedTest, TheSharersOwnGroupIsParkedAndUnlinked) {
  const std::string mine = add_group("Mine", root_);
  const Snippet s = add_snippet(mine, "S");
  auto d = delivered("12", s.key);
  write(*db_, d);
  EXPECT_EQ(group(mine).cloud_shared_group_id, "12");
  // A link cleared by hand comes back with a re-park.
  EXPECT_TRUE(ok(db_->set_personal_group_shared_id(mine, std::nullopt)));
  EXPECT_TRUE(ok(db_->repark_personal_groups_from_shared_cache()));
  EXPECT_EQ(group(mine).cloud_shared_group_id, "12");
  EXPECT_FALSE(ok(db_->repark_personal_groups_from_shared_cache()));

  ok(db_->remove_shared_group("12"));
  EXPECT_FALSE(group(mine).cloud_shared_group_id);
  write(*db_, d);
  ok(db_->clear_shared_groups());
  EXPECT_FALSE(group(mine).cloud_shared_group_id);
  EXPECT_EQ(count("shared_"), 0u);
}

TEST_F(SharedTest, CloudKeysMustFitTheirKind) {
  auto d = delivered("12");
  d.files[0].key = "config_id_shared";
  auto refused = db_->write_shared_group(d.state, d.group, d.snippets, d.files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Invalid operation: Cloud file key does not fit its kind: config_id_shared");
  EXPECT_EQ(count("shared_"), 0u);
}

}  // namespace
}  // namespace tvl_db
