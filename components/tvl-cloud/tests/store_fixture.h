#pragma once

// A store of its own on a temp folder with a root group, for the tests of
// what personal sync reads from and writes into the library.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_sync/sync_store.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_cloud::test {

// A time stamp later than any a test's store writes.
inline constexpr const char* kNewer = "2100-01-01T00:00:00Z";

template <class T>
T db_ok(tvl_db::DbResult<T> result) {
  if (!result) throw std::runtime_error(result.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = open_store(dir_);
    root_ = db_ok(db_->create_root_group());
  }

  // A store on `dir`, as another device's empty one.
  static std::unique_ptr<tvl_db::Database> open_store(const tvl_testing::TempDir& dir) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    return db_ok(tvl_db::Database::open(dir.path().string(), options));
  }

  // A snippet in `group` with one file "<name>" holding "<content>" for
  // each pair, its abbreviation the name without its extension.
  tvl_models::Snippet add_snippet(const std::string& group, const std::string& description,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
    nlohmann::json raw = {{"description", description}, {"public", false}, {"files", nlohmann::json::array()}};
    for (const auto& [name, content] : files) {
      raw["files"].push_back({{"filename", name},
                              {"content", content},
                              {"env", "plain"},
                              {"abbr", name.substr(0, name.find('.'))}});
    }
    return db_ok(db_->create_snippet(group, raw.dump()));
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_db::Database> db_;
  std::string root_;
};

}  // namespace tvl_cloud::test
