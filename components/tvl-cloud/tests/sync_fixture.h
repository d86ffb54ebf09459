#pragma once

// What the tests of the sync passes and the run share: the fake service
// with one account, this device's store on a temp folder signed in with
// personal sync switched on and the fake as its API base, the runtime the
// requests run on, and a second store standing for another device, whose
// snippets are put on the service through the client's own routes.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cloud_fixture.h"
#include "store_fixture.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/sync_run.h"

namespace tvl_cloud::test {

class SyncTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    store([this](tvl_models::Config& c) {
      c.cloud_token = kToken;
      c.cloud_api_base = fake_.url();
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    });
    root_ = db_ok(db_->create_root_group());
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    options.machine_id = [] { return std::string("machine-2"); };
    other_ = db_ok(tvl_db::Database::open(other_dir_.path().string(), options));
    other_root_ = db_ok(other_->create_root_group());
  }

  tvl_cloud::personal::SyncContext ctx() { return {*db_, endpoint_, runtime_}; }
  tvl_models::Config config() { return db_ok(db_->get_config()); }

  // A snippet made on the other device in `group` (its root when empty),
  // one file per (name, content).
  tvl_models::Snippet other_snippet(const std::string& description,
                                    const std::vector<std::pair<std::string, std::string>>& files,
                                    std::string group = "") {
    nlohmann::json raw = {
        {"description", description}, {"public", false}, {"files", nlohmann::json::array()}};
    for (const auto& [name, content] : files) {
      raw["files"].push_back({{"filename", name},
                              {"content", content},
                              {"env", "plain"},
                              {"abbr", name.substr(0, name.find('.'))}});
    }
    return db_ok(other_->create_snippet(group.empty() ? other_root_ : group, raw.dump()));
  }

  // The other device's snippet put on the service at `base`; its version
  // there.
  std::int64_t upload(const tvl_models::Snippet& snippet, std::int64_t base = 0) {
    const auto files = ok(tvl_cloud::personal::collect_files(*other_, snippet));
    auto group = db_ok(other_->get_group(snippet.super_key));
    const auto payload = tvl_cloud::personal::build_personal_gist_payload(snippet, files, group);
    return ok(client().put_personal_gist(snippet.key, base, payload)).version.value();
  }

  // The requests the fake saw of one route, as "<method> <target>".
  std::vector<std::string> seen_of(std::string_view method, std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == method && r.path.starts_with(path)) out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  tvl_cloud::endpoint::Endpoint endpoint_{{.endpoints = test_endpoints()}};
  tvl_runtime::Runtime runtime_{{.workers = 1, .blocking = 8}};
  std::string root_;
  tvl_testing::TempDir other_dir_;
  std::unique_ptr<tvl_db::Database> other_;
  std::string other_root_;
};

}  // namespace tvl_cloud::test
