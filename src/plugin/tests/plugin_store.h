#pragma once

// A real store on a temp dir with one group for plug-in snippets, and a
// helper that stores a snippet of given files.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::plugin {

class PluginStore : public testing::Test {
 protected:
  PluginStore() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_ / "db").string(), options);
    EXPECT_TRUE(opened.has_value());
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    auto root = db_->create_root_group();
    EXPECT_TRUE(root.has_value());
    auto group = db_->create_group("plug-ins", *root);
    EXPECT_TRUE(group.has_value());
    group_ = group->key;
  }

  enum class Mode { Plugin, Plain };
  // A snippet holding files of these names and contents, in this order: a
  // plug-in (`pluginMode` on) unless `mode` says otherwise.
  std::string snippet(const std::vector<std::pair<std::string, std::string>>& files, Mode mode = Mode::Plugin) {
    nlohmann::json raw = {{"description", "p"}, {"public", false}, {"files", nlohmann::json::array()}};
    for (const auto& [name, content] : files) {
      raw["files"].push_back({{"filename", name}, {"content", content}, {"env", ""}, {"abbr", ""}});
    }
    auto made = db_->create_snippet(group_, raw.dump());
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    if (!made) return std::string();
    if (mode == Mode::Plugin) {
      EXPECT_TRUE(db_->update_snippet_plugin_options(made->key, true, std::nullopt));
    }
    return made->key;
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string group_;
};

}  // namespace tavrel_lib::plugin
