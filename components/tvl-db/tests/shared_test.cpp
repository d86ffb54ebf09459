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

}  // namespace
}  // namespace tvl_db
