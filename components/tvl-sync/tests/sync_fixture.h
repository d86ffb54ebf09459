#pragma once

// One device of the WebDAV tests: a real store in a temporary folder (its
// data folder beside it, where the safety back-ups go), a library to fill,
// and the sync service over them with a clock the test sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_sync/webdav_sync.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_sync::testing_support {

class Device {
 public:
  explicit Device(std::string machine_id = "machine-a") {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_.path() / "db").string(), options);
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    root_ = db_->create_root_group().value();
    EXPECT_TRUE(db_->update_config([&](tvl_models::Config& c) { c.machine_id = machine_id; }).has_value());
  }

  tvl_db::Database& db() { return *db_; }
  const std::shared_ptr<tvl_db::Database>& handle() { return db_; }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

  WebDavSync service() {
    return WebDavSync(db_, {.safety_backup_dir = data_dir(), .now = [this] { return now.load(); }});
  }

  // WebDAV switched on for `url`; the remote folder as given (none: absent).
  void use_webdav(const std::string& url, const std::string& user, const std::string& password,
                  std::optional<std::string> remote_dir = std::nullopt) {
    EXPECT_TRUE(db_->update_config([&](tvl_models::Config& c) {
                     c.webdav_enabled = true;
                     c.webdav_url = url;
                     c.webdav_username = user;
                     c.webdav_password = password;
                     c.webdav_backup_path = remote_dir;
                   })
                    .has_value());
  }

  // A snippet of one file in the root group; its key.
  std::string add_snippet(const std::string& description, const std::string& content,
                          const std::string& env = "plain") {
    const nlohmann::json raw = {
        {"description", description},
        {"files", {{{"filename", "a.txt"}, {"content", content}, {"env", env}, {"abbr", "x"}}}},
        {"public", false}};
    auto snippet = db_->create_snippet(root_, raw.dump());
    EXPECT_TRUE(snippet.has_value()) << snippet.error().text();
    return snippet ? snippet->key : std::string();
  }

  // The descriptions of the library's snippets, sorted: what a user sees of it.
  std::vector<std::string> descriptions() {
    std::vector<std::string> out;
    const auto snippets = db_->get_snippets().value();
    for (const auto& s : snippets) out.push_back(s.description);
    std::ranges::sort(out);
    return out;
  }

  tvl_models::Config config() { return db_->get_config().value(); }

  std::vector<std::filesystem::path> safety_backups() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data_dir(), ec)) {
      if (e.path().filename().string().starts_with("tavrel-safety-")) out.push_back(e.path());
    }
    std::ranges::sort(out);
    return out;
  }

  std::atomic<std::int64_t> now{1'767'225'600};  // 2026-01-01T00:00:00Z

 private:
  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
};

}  // namespace tvl_sync::testing_support
