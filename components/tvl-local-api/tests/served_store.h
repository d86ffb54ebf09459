#pragma once

// A real store on a temporary folder holding a small library of the
// current account, and a server over it on a free port of 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_clients.h"
#include "manual_clock.h"
#include "tvl_db/database.h"
#include "tvl_local_api/local_api.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_local_api::testing {

using namespace tvl_loopback::testing;

class ServedStore : public ::testing::Test {
 protected:
  ServedStore() = default;
  explicit ServedStore(ServerOptions options) : api_(std::move(options)) {}

  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    seed();
  }

  void TearDown() override { (void)api_.reload_with_config(db_, config(false, 0)); }

  static tvl_models::Config config(bool enabled, std::uint16_t port) {
    tvl_models::Config c;
    c.local_api_enabled = enabled;
    c.local_api_port = port;
    return c;
  }

  // Starts the server on a free port.
  void serve() {
    port_ = free_port();
    const auto started = api_.reload_with_config(db_, config(true, port_));
    ASSERT_TRUE(started.has_value()) << started.error().text();
  }

  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->put(key, value).has_value());
  }

  void seed() {
    tvl_models::Group root;
    root.key = "group_root_id_local";
    root.title = "root";
    root.children = {"group_id_a"};
    put(root.key, root.serialize());
    tvl_models::Group a;
    a.key = "group_id_a";
    a.super_key = root.key;
    a.title = "Mail \"quotes\" / é 字";
    a.children = {"snippet_id_1"};
    put(a.key, a.serialize());
    tvl_models::Snippet snippet;
    snippet.key = "snippet_id_1";
    snippet.super_key = a.key;
    snippet.description = "greeting";
    snippet.files = {"file_id_1"};
    snippet.created_at = snippet.updated_at = "2026-01-02T03:04:05Z";
    put(snippet.key, snippet.serialize());
    file("file_id_1", "Dear \x01 reader,\n\tthanks");
    file("file_id_dead", "gone", 0);
  }

  void file(const std::string& key, const std::string& content, int valid = 1) {
    tvl_models::File f;
    f.key = key;
    f.super_key = "snippet_id_1";
    f.filename = key + ".txt";
    f.content = content;
    f.env = "plain";
    f.abbr = "abbr";
    f.valid = valid;
    put(key, f.serialize());
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  LocalApi api_;
  std::uint16_t port_ = 0;
};

}  // namespace tvl_local_api::testing
