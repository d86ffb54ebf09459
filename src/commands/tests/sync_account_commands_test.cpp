// The code-host account check as the settings page calls it: through the
// dispatcher, on a real database in a temporary folder, against a fake of
// each host on 127.0.0.1.
#include "tavrel_lib/commands/sync_account_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/code_host_choice.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using tvl_models::Config;
using Host = tvl_testing::GistHostFake::Host;
using Fault = tvl_testing::GistHostFake::Fault;

class SyncAccountCommandsTest : public testing::Test {
 protected:
  SyncAccountCommandsTest() : app_(shell::make_headless_backend(), tvl_runtime::global()), dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    tavrel_lib::service::manage_store(app_, db_);
    app_.manage(std::make_shared<tvl_sync::SyncLock>());
    for (auto* fake : {&github_, &gitee_, &gitlab_}) EXPECT_TRUE(fake->start());
    bind_sync_account_commands(dispatcher_, tvl_sync::CodeHostOptions{.gitee_api_base = gitee_.api_base()});
  }

  CommandResult call(const std::string& command) {
    return dispatcher_.invoke_and_wait({.command = command, .payload = "{}", .window = "main", .webviews = {"main"}});
  }
  void change(const std::function<void(Config&)>& fn) { ASSERT_TRUE(db_->update_config(fn).has_value()); }
  std::size_t requests() const {
    return github_.request_count() + gitee_.request_count() + gitlab_.request_count();
  }
  // Each host named, with the fake's token and address.
  void use(Host host) {
    change([&](Config& c) {
      c.github_token = "fake-token";
      c.github_api_base = github_.api_base();
      c.gitee_token = "fake-token";
      c.gitlab_token = "fake-token";
      c.gitlab_url = gitlab_.api_base();
      c.account_type = host == Host::kGitHub ? "github" : host == Host::kGitee ? "gitee" : "gitlab";
    });
  }
  tvl_testing::GistHostFake& fake(Host host) {
    return host == Host::kGitHub ? github_ : host == Host::kGitee ? gitee_ : gitlab_;
  }

  tvl_testing::TempDir dir_;
  shell::App app_;
  Dispatcher dispatcher_;
  std::shared_ptr<tvl_db::Database> db_;
  tvl_testing::GistHostFake github_{Host::kGitHub};
  tvl_testing::GistHostFake gitee_{Host::kGitee};
  tvl_testing::GistHostFake gitlab_{Host::kGitLab};
};

TEST_F(SyncAccountCommandsTest, EachHostAnswersItsSignedInUserInOneForm) {
  for (const Host host : {Host::kGitHub, Host::kGitee, Host::kGitLab}) {
    fake(host).set_user({.login = fmt::format("user-{}", static_cast<int>(host)),
                         .email = std::nullopt,
                         .avatar_url = "https://avatars.test/a.png"});
    use(host);
    EXPECT_EQ(call("get_cloud_user").value(),
              fmt::format(R"({{"login":"user-{}","email":null,"avatar_url":"https://avatars.test/a.png"}})",
                          static_cast<int>(host)));
    EXPECT_EQ(call("test_cloud_connection").value(), "true");
  }
  gitlab_.set_user({.login = "lab", .email = "lab@example.test", .avatar_url = std::nullopt});
  use(Host::kGitLab);
  EXPECT_EQ(call("get_cloud_user").value(), R"({"login":"lab","email":"lab@example.test","avatar_url":null})");
}

TEST_F(SyncAccountCommandsTest, TheAccountTypeAndItsSettingsChooseTheHostBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(Config&)> settings;
    std::string error;  // of both commands
  };
  const std::vector<Case> cases = {
      {"the default", [](Config&) {}, "Invalid account type: local account doesn't support cloud sync"},
      {"local", [](Config& c) { c.account_type = "local"; },
       "Invalid account type: local account doesn't support cloud sync"},
      {"blank", [](Config& c) { c.account_type = ""; }, "Invalid account type: "},
      {"leading blank", [](Config& c) { c.account_type = " github"; }, "Invalid account type:  github"},
      {"capitals", [](Config& c) { c.account_type = "GitHub"; }, "Invalid account type: GitHub"},
      {"no token", [](Config& c) { c.account_type = "github"; }, "Sync not configured"},
      {"empty token", [](Config& c) { c.account_type = "github"; c.github_token = ""; }, "Sync not configured"},
      {"gitee without token", [](Config& c) { c.account_type = "gitee"; }, "Sync not configured"},
      {"gitlab without address",
       [](Config& c) {
         c.account_type = "gitlab";
         c.gitlab_token = "fake-token";
       },
       "Sync not configured"},
      {"gitlab with an empty address",
       [](Config& c) {
         c.account_type = "gitlab";
         c.gitlab_token = "fake-token";
         c.gitlab_url = "";
       },
       "Sync error: GitLab URL is required"},
      {"a token with a line break",
       [](Config& c) {
         c.account_type = "github";
         c.github_token = "fake-token\n";
       },
       "Sync error: Invalid token: contains control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change([&](Config& config) {
      config.account_type = "local";
      config.github_token.reset();
      config.gitee_token.reset();
      config.gitlab_token.reset();
      config.gitlab_url.reset();
      config.github_api_base = github_.api_base();
      c.settings(config);
    });
    const auto user = call("get_cloud_user");
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error(), c.error);
    const auto tested = call("test_cloud_connection");
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), c.error);
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(SyncAccountCommandsTest, TheHostsRefusalsAnswerAsTheirErrors) {
  struct Case {
    Fault fault;
    std::string user_error;
    std::optional<std::string> tested;  // the test's answer; none: the same error
  };
  const std::vector<Case> cases = {
      {{.status = 401}, "Authentication failed", "false"},
      {{.status = 404, .body = R"({"message":"Not Found"})"}, R"(API error: 404 - {"message":"Not Found"})", {}},
      {{.status = 500}, "API error: 500 - ", {}},
      {{.status = 200, .body = "<html>sign in</html>"}, "", {}},  // an Http error, its text the decoder's
  };
  for (const Host host : {Host::kGitHub, Host::kGitee, Host::kGitLab}) {
    use(host);
    const std::string route = host == Host::kGitHub  ? "GET /user"
                              : host == Host::kGitee ? "GET /api/v5/user"
                                                     : "GET /api/v4/user";
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("host {} status {}", static_cast<int>(host), c.fault.status));
      fake(host).inject(route, c.fault);
      const auto user = call("get_cloud_user");
      ASSERT_FALSE(user.has_value());
      if (c.user_error.empty()) {
        EXPECT_TRUE(user.error().starts_with("HTTP error: ")) << user.error();
      } else {
        EXPECT_EQ(user.error(), c.user_error);
      }
      const auto tested = call("test_cloud_connection");
      if (c.tested) {
        EXPECT_EQ(tested.value(), *c.tested);
      } else {
        EXPECT_EQ(tested.error(), user.error());
      }
    }
    fake(host).clear_faults();
  }
  // A host that is not there.
  change([&](Config& c) {
    c.account_type = "github";
    c.github_api_base = "http://127.0.0.1:1";
  });
  EXPECT_TRUE(call("test_cloud_connection").error().starts_with("HTTP error: "));
}

TEST_F(SyncAccountCommandsTest, ASavedTokenIsTheOneTestedNext) {
  use(Host::kGitHub);
  github_.set_token("new-token");
  EXPECT_EQ(call("test_cloud_connection").value(), "false");
  change([](Config& c) { c.github_token = "new-token"; });
  EXPECT_EQ(call("test_cloud_connection").value(), "true");
  const auto requests = github_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer new-token");
}

}  // namespace
}  // namespace tavrel_lib::commands
