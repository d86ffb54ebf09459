// The view of the store that the lanes, the engines and the cloud passes
// take: made from the program's shared handle it keeps the store open for
// as long as a run holds it (the lanes run on workers, after the caller may
// have let go), and the handle's own operations it passes on reach that
// same store.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_sync/sync_store.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_sync {
namespace {

std::shared_ptr<tvl_db::Database> open_sync_store_db(const tvl_testing::TempDir& dir) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open((dir.path() / "db").string(), options);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return opened ? std::shared_ptr<tvl_db::Database>(std::move(*opened)) : nullptr;
}

TEST(SyncStoreView, MadeFromTheSharedHandleItKeepsTheStoreOpenUntilItGoes) {
  const tvl_testing::TempDir dir;
  auto db = open_sync_store_db(dir);
  ASSERT_TRUE(db);
  const std::weak_ptr<tvl_db::Database> watched = db;

  std::optional<SyncStore> shared{SyncStore(std::move(db))};
  EXPECT_FALSE(watched.expired())
      << "a run's view must keep the store open after its caller let go";
  const SyncStore copy = *shared;
  shared.reset();
  EXPECT_FALSE(watched.expired()) << "a copy of the view keeps it open too";
  EXPECT_TRUE(copy.settings().get_config().has_value());
}

TEST(SyncStoreView, TheHandlesOwnOperationsReachTheStoreItWasMadeFrom) {
  const tvl_testing::TempDir dir;
  auto db = open_sync_store_db(dir);
  ASSERT_TRUE(db);
  const SyncStore store(db);

  const std::uint64_t before = db->write_count();
  ASSERT_TRUE(store.put("sync-store-test:b", "2").has_value());
  ASSERT_TRUE(db->put("sync-store-test:a", "1").has_value());
  EXPECT_EQ(store.write_count(), db->write_count());
  EXPECT_EQ(store.write_count(), before + 2);

  EXPECT_EQ(db->get("sync-store-test:b").value(), std::optional<std::string>("2"));
  EXPECT_EQ(store.get("sync-store-test:a").value(), std::optional<std::string>("1"));
  const auto scanned = store.scan_prefix("sync-store-test:");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(*scanned, (std::vector<std::pair<std::string, std::string>>{
                          {"sync-store-test:a", "1"}, {"sync-store-test:b", "2"}}));
  ASSERT_TRUE(store.remove_key("sync-store-test:a").has_value());
  EXPECT_EQ(db->get("sync-store-test:a").value(), std::nullopt);
  EXPECT_TRUE(store.flush().has_value());

  // The concerns are the handle's own, not copies.
  EXPECT_EQ(&store.library(), static_cast<tvl_db::Library*>(db.get()));
  EXPECT_EQ(&store.settings(), static_cast<tvl_db::Settings*>(db.get()));
  EXPECT_EQ(&store.backups(), static_cast<tvl_db::Backups*>(db.get()));
  EXPECT_EQ(&store.sync_logs(), static_cast<tvl_db::SyncLogs*>(db.get()));
  EXPECT_EQ(&store.personal_sync(), static_cast<tvl_db::PersonalSync*>(db.get()));
  EXPECT_EQ(&store.shared_groups(), static_cast<tvl_db::SharedGroups*>(db.get()));
}

}  // namespace
}  // namespace tvl_sync
