#pragma once

// A benchmark's store: the real database on a fresh temporary folder,
// opened without the desktop keyring (none may answer where benchmarks
// run), the folder removed with it.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace bench_store {

inline std::unique_ptr<tvl_db::Database> open_keyless(const std::filesystem::path& dir,
                                                      tvl_db::OpenOptions options = {}) {
  options.credentials.use_keyring = false;
  return std::move(tvl_db::Database::open(dir.string(), options).value());
}

// A fixture deriving from it has its own members gone before the store.
struct TempStore {
  std::filesystem::path dir;
  std::shared_ptr<tvl_db::Database> db;

  explicit TempStore(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("tavrel-bench-" + name + "-" + tvl_models::new_uuid())) {
    std::filesystem::create_directories(dir);
    db = open_keyless(dir);
  }
  ~TempStore() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
};

}  // namespace bench_store
