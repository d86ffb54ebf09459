#pragma once

// A real store on a temporary folder, with the current account's root
// group, for the builders that read it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_mcp::testing {

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_ / "db").string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    auto root = db_->create_root_group();
    ASSERT_TRUE(root.has_value()) << root.error().text();
    root_ = *root;
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_db::Database> db_;
  std::string root_;
};

}  // namespace tvl_mcp::testing
