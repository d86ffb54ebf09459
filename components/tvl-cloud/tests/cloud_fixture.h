#pragma once

// What the cloud client's tests share: the service's stand-in on
// 127.0.0.1 with one signed-in account, a client for it, a store on a temp
// folder, and the endpoints a test build names.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tvl_cloud/client.h"
#include "tvl_db/database.h"
#include "tvl_sync/sync_store.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_cloud::test {

inline constexpr char kToken[] = "tok-1";

// Hosts of no one's: a test build's service.
inline tvl_cloud::endpoint::Endpoints test_endpoints() {
  return {.primary_health_url = "https://status.tvl.test/health",
          .primary_api_base = "https://api.tvl.test",
          .fallback_api_base = "https://api-fallback.tvl.test",
          .primary_console_origin = "https://console.tvl.test",
          .admin_console_origin = "https://admin.tvl.test",
          .primary_alt_api_host = "api2.tvl.test"};
}

// The value `expected` holds, failing the test with the error's text when
// it holds none.
template <class T>
T ok(tvl_cloud::CloudResult<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().text();
    throw std::runtime_error(result.error().text());
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class CloudTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_.add_account(kToken, {"acc-1", "ada@tvl.test", "Ada"});
    ASSERT_TRUE(fake_.start());
  }

  tvl_cloud::TvlCloudClient client(const std::optional<std::string>& token = std::string(kToken)) {
    return ok(tvl_cloud::TvlCloudClient::create(test_endpoints(), fake_.url(), token));
  }

  // The requests the fake saw, as "<method> <target>".
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Makes the route `route` answer `status` with `body`, every time.
  void answer(const std::string& route, int status, std::string body,
              std::string type = "application/json") {
    fake_.inject(route,
                 {.status = status, .body = std::move(body), .content_type = std::move(type)});
  }

  // The test's store, opened at its first use, its settings changed by
  // `change`.
  tvl_db::Database& store(const std::function<void(tvl_models::Config&)>& change) {
    if (!db_) {
      tvl_db::OpenOptions options;
      options.credentials.use_keyring = false;
      options.machine_id = [] { return std::string("machine-1"); };
      auto db = tvl_db::Database::open((dir_ / "db").string(), options);
      if (!db) throw std::runtime_error(db.error().text());
      db_ = std::move(*db);
    }
    if (auto changed = db_->update_config(change); !changed)
      throw std::runtime_error(changed.error().text());
    return *db_;
  }

  tvl_testing::CloudFake fake_;
  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_db::Database> db_;
};

}  // namespace tvl_cloud::test
