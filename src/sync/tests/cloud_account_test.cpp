// The cloud account against the service's stand-in on 127.0.0.1 and real
// stores: the sign-in and the link that completes it (the wait's clock is
// the test's), the sign-out and what it forgets, the account's queries,
// the device library and sharing a group.
#include "tavrel_lib/sync/cloud_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud_fixture.h"
#include "shell/app.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tokens as the service's links carry them: hexadecimal, 32 to 128 digits.
const std::string kTokenA = "0123456789abcdef0123456789abcdef";
const std::string kUnknownToken = "ffffffffffffffffffffffffffffffff";

using tvl_cloud::test::test_endpoints;

std::string detail_text(const std::string& e) { return e; }
std::string detail_text(const tvl_db::DbError& e) { return e.text(); }
std::string detail_text(const tvl_cloud::CloudError& e) { return e.text(); }

template <class T, class E>
T ok(std::expected<T, E> result) {
  if (!result) throw std::runtime_error(detail_text(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T, class E>
std::string error_of(const std::expected<T, E>& result) {
  if (result) return "(no error)";
  return detail_text(result.error());
}

// The test's clock for the sign-in's wait: timers fire as it is moved on.
class TestClock {
 public:
  void after(std::chrono::seconds delay, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    timers_.emplace(now_ + delay, std::move(fire));
  }
  void advance(std::chrono::seconds by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      while (!timers_.empty() && timers_.begin()->first <= now_) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
    }
    for (auto& fire : due) fire();
  }

 private:
  std::mutex mutex_;
  std::chrono::seconds now_{0};
  std::multimap<std::chrono::seconds, std::function<void()>> timers_;
};

// One program of one person: its store, sync lock, sign-in and account,
// with the events it sent and the sign-in rounds it requested.
struct Program {
  Program(tvl_testing::CloudFake& fake, tvl_runtime::Runtime& runtime, std::string machine)
      : app(shell::make_headless_backend(), runtime) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    options.machine_id = [machine] { return machine; };
    db = std::shared_ptr<tvl_db::Database>(ok(tvl_db::Database::open((dir.path() / "db").string(), options)));
    root = ok(db->create_root_group());
    (void)ok(db->update_config([&fake](tvl_models::Config& c) { c.cloud_api_base = fake.url(); }));
    for (const char* name : {"cloud-auth-changed", "config:changed", "cloud-sync-started", "cloud-sync-finished",
                             "auto-sync-completed", "auto-sync-error"}) {
      app.listen(name, [this](const shell::Event& e) {
        std::lock_guard held(mutex);
        events.push_back(e.name + " " + e.payload);
      });
    }
    CloudAccount::Options account_options;
    account_options.after = [this](std::chrono::seconds delay, std::function<void()> fire) {
      clock.after(delay, std::move(fire));
    };
    account_options.open_url = [this](const std::string& url) -> AccountResult {
      std::lock_guard held(mutex);
      opened.push_back(url);
      return {};
    };
    account_options.request_cloud_sync = [this](shell::App&, std::string_view source) -> AccountResult {
      std::lock_guard held(mutex);
      // What the round would find: the token must be stored before it runs.
      rounds.push_back(std::string(source) + (db->get_config()->cloud_token ? " signed in" : " signed out"));
      if (round) return round();
      return {};
    };
    account = std::make_shared<CloudAccount>(app, lock, endpoint, login, std::move(account_options));
    actions.login = login;
    actions.apply_device_login = [this](shell::App&, std::string token) {
      account->apply_device_login(db, token);
      ++applied;
    };
  }

  std::vector<std::string> take_events() {
    std::lock_guard held(mutex);
    return std::exchange(events, {});
  }
  std::vector<std::string> seen_rounds() {
    std::lock_guard held(mutex);
    return rounds;
  }
  // The links of a second launch's arguments (a launcher splits the link
  // at "&"), dispatched as start-up does; the sign-in runs on the runtime.
  void launch_with(const std::vector<std::string>& args) {
    for (const auto& url : deep_link::collect_deep_link_urls(args)) deep_link::handle_deep_link(app, url, actions);
  }
  // Waits for the sign-in that a link started to end, its round
  // included; its sign-in events.
  std::vector<std::string> auth_events() {
    for (int i = 0; i < 500 && applied.load() == waited; ++i) std::this_thread::sleep_for(10ms);
    waited = applied.load();
    std::vector<std::string> out;
    for (auto& e : take_events()) {
      if (e.starts_with("cloud-auth-changed")) out.push_back(e);
    }
    return out;
  }

  tvl_testing::TempDir dir;
  shell::App app;
  std::shared_ptr<tvl_db::Database> db;
  std::string root;
  std::shared_ptr<tvl_sync::SyncLock> lock = std::make_shared<tvl_sync::SyncLock>();
  std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint =
      std::make_shared<tvl_cloud::endpoint::Endpoint>(tvl_cloud::endpoint::Endpoint::Options{.endpoints = test_endpoints()});
  std::shared_ptr<deep_link::DeviceLogin> login = std::make_shared<deep_link::DeviceLogin>();
  TestClock clock;
  std::function<AccountResult()> round;
  std::shared_ptr<CloudAccount> account;
  deep_link::DeepLinkActions actions;
  std::atomic<int> applied{0};
  int waited = 0;
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::string> opened;
  std::vector<std::string> rounds;
};

std::string link_for(std::string_view code, std::string_view token) {
  return fmt::format("tavrel://cloud-auth?user_code={}&token={}", code, token);
}

constexpr std::string_view kSignedIn = R"(cloud-auth-changed {"loggedIn":true})";
constexpr std::string_view kSignedOut = R"(cloud-auth-changed {"loggedIn":false})";
constexpr std::string_view kTimedOut = R"(cloud-auth-changed {"loggedIn":false,"error":"login timeout"})";

class CloudAccountTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(started_); }
  ~CloudAccountTest() override { runtime_.shutdown(); }
  bool start_fake() {
    fake_.add_account(kTokenA, {"acc-1", "ada@tvl.test", "Ada"});
    return fake_.start();
  }

  void sign_in_directly(Program& p, const std::string& token = kTokenA) {
    (void)ok(p.db->update_config([&token](tvl_models::Config& c) { c.cloud_token = token; }));
  }
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  tvl_testing::LogCapture log_;
  tvl_testing::CloudFake fake_;
  const bool started_ = start_fake();
  tvl_runtime::Runtime runtime_;
  Program p_{fake_, runtime_, "machine-a"};
};

// --- the sign-in ------------------------------------------------------------------

TEST_F(CloudAccountTest, StartShowsTheServicesCodeAndOpensOnlyAConsolePage) {
  const struct {
    std::string page;
    bool opened;
  } cases[] = {
      {"https://console.tvl.test/device", true},
      {"https://admin.tvl.test/device", true},
      {"http://console.tvl.test/device", false},
      {"file:///etc/passwd", false},
      {"https://elsewhere.test/device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    tvl_testing::CloudFake fake({.verification_page = c.page});
    ASSERT_TRUE(fake.start());
    Program p(fake, runtime_, "machine-a");
    const auto started = ok(p.account->login_start(*p.db));
    ASSERT_EQ(fake.user_codes().size(), 1u);
    EXPECT_EQ(started.user_code, fake.user_codes()[0]);
    EXPECT_EQ(started.verification_url, c.page + "?user_code=" + started.user_code);
    EXPECT_EQ(p.opened, c.opened ? std::vector<std::string>{started.verification_url} : std::vector<std::string>{});
    EXPECT_TRUE(p.login->has_pending_user_code());
  }
}

TEST_F(CloudAccountTest, AFailedStartLeavesTheSignInPendingBeforeItAlone) {
  const auto first = ok(p_.account->login_start(*p_.db));
  fake_.inject("POST /auth/device/code", {.status = 401, .body = R"({"code":"unauthorized","message":"no"})"});
  EXPECT_EQ(error_of(p_.account->login_start(*p_.db)), "Unauthorized (401): please sign in to TVL Cloud again");
  fake_.clear_faults();
  fake_.inject("POST /auth/device/code", {.status = 200, .body = R"({"device_code":"d","user_code":"u"})"});
  EXPECT_TRUE(error_of(p_.account->login_start(*p_.db))
                  .starts_with("Network error: decode /auth/device/code failed: "));
  // The first start's code and wait are still the current ones.
  p_.clock.advance(900s);
  EXPECT_EQ(p_.take_events(), std::vector<std::string>{std::string(kTimedOut)});
  EXPECT_FALSE(p_.login->take_pending_user_code(deep_link::normalize_user_code(first.user_code)));
}

// Each script runs on a fresh program: "start", "wait <s>", "link" (the
// last start's code), "logout". The sign-in events it leaves.
TEST_F(CloudAccountTest, TheWaitEndsOnlyTheCurrentSignInAfter900Seconds) {
  const struct {
    std::string name;
    std::vector<std::string> steps;
    std::vector<std::string_view> events;
    bool pending_after;
  } cases[] = {
      {"nobody completes it", {"start", "wait 899"}, {}, true},
      {"900 seconds pass", {"start", "wait 899", "wait 1"}, {kTimedOut}, false},
      {"two starts ten minutes apart", {"start", "wait 600", "start", "wait 300", "wait 599"}, {}, true},
      {"two starts, then 900 after the second", {"start", "wait 600", "start", "wait 900", "wait 900"}, {kTimedOut},
       false},
      {"a link at 899 seconds", {"start", "wait 899", "link", "wait 1", "wait 900"}, {kSignedIn}, false},
      {"a sign-out during the wait", {"start", "wait 10", "logout", "wait 900"}, {kSignedOut}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(fake_, runtime_, "machine-a");
    std::string code;
    std::vector<std::string> auth;
    const auto keep_auth = [&auth](const std::vector<std::string>& events) {
      for (const auto& e : events) {
        if (e.starts_with("cloud-auth-changed")) auth.push_back(e);
      }
    };
    for (const auto& step : c.steps) {
      if (step == "start") {
        code = ok(p.account->login_start(*p.db)).user_code;
      } else if (step == "link") {
        p.launch_with({link_for(code, kTokenA)});
        keep_auth(p.auth_events());
      } else if (step == "logout") {
        (void)ok(p.account->logout(*p.db));
      } else {
        p.clock.advance(std::chrono::seconds(std::stoi(step.substr(5))));
      }
    }
    keep_auth(p.take_events());
    EXPECT_EQ(auth, std::vector<std::string>(c.events.begin(), c.events.end()));
    EXPECT_EQ(p.login->has_pending_user_code(), c.pending_after);
  }
  EXPECT_EQ(std::ranges::count_if(log_.lines(),
                                  [](const auto& l) { return l.find("[TVLCloud] Login wait timed out") != l.npos; }),
            2);
}

TEST_F(CloudAccountTest, ALinkSignsInOnlyThePendingCodeOnceAndOnlyWithATokenTheServiceKnows) {
  // The service's code in another spelling is the same code.
  const auto code = ok(p_.account->login_start(*p_.db)).user_code;
  const std::string spelled = fmt::format("{}-{}", code.substr(0, 4), code.substr(4));
  std::string lower = spelled;
  std::ranges::transform(lower, lower.begin(), [](char ch) { return std::tolower(ch); });

  // A token the service refuses: nothing is stored, no round, and the code is spent.
  p_.launch_with({link_for(lower, kUnknownToken)});
  EXPECT_EQ(p_.auth_events(),
            std::vector<std::string>{
                R"(cloud-auth-changed {"loggedIn":false,"error":"Unauthorized (401): please sign in to TVL Cloud again"})"});
  EXPECT_FALSE(ok(p_.db->get_config()).cloud_token);
  EXPECT_TRUE(p_.seen_rounds().empty());

  // Spent: the same code with the good token, and a link with nothing pending.
  p_.launch_with({link_for(code, kTokenA)});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(p_.take_events().empty());
  EXPECT_FALSE(ok(p_.db->get_config()).cloud_token);

  // A new start; a code one letter off is refused, the right one signs in.
  const auto next = ok(p_.account->login_start(*p_.db)).user_code;
  std::string off = next;
  off[0] = off[0] == 'A' ? 'B' : 'A';
  p_.launch_with({link_for(off, kTokenA)});
  EXPECT_TRUE(p_.login->has_pending_user_code());
  p_.launch_with({"tavrel://cloud-auth?user_code=" + next, "token=" + kTokenA});
  EXPECT_EQ(p_.auth_events(), std::vector<std::string>{std::string(kSignedIn)});
  EXPECT_EQ(ok(p_.db->get_config()).cloud_token, kTokenA);
  EXPECT_EQ(p_.seen_rounds(), std::vector<std::string>{"tvlcloud-login signed in"});
  // The same link again: refused.
  p_.launch_with({link_for(next, kTokenA)});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(p_.take_events().empty());
  EXPECT_EQ(p_.seen_rounds().size(), 1u);
  // /me was asked with the link's token before anything was stored.
  const auto requests = fake_.requests();
  EXPECT_EQ(std::ranges::count_if(requests, [](const auto& r) { return r.target == "/me"; }), 2);
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.find(kTokenA), std::string::npos) << line;
    EXPECT_EQ(line.find(kUnknownToken), std::string::npos) << line;
  }
}

TEST_F(CloudAccountTest, AFailedFirstRoundKeepsTheSignIn) {
  p_.round = [] { return AccountResult(std::unexpected("Network error: down")); };
  const auto code = ok(p_.account->login_start(*p_.db)).user_code;
  p_.launch_with({link_for(code, kTokenA)});
  EXPECT_EQ(p_.auth_events(), std::vector<std::string>{std::string(kSignedIn)});
  EXPECT_EQ(ok(p_.db->get_config()).cloud_token, kTokenA);
  EXPECT_TRUE(std::ranges::any_of(log_.lines(), [](const auto& l) {
    return l.find("[TVLCloud] sync right after login failed: Network error: down") != l.npos;
  }));
}

// --- the sign-out ----------------------------------------------------------------

TEST_F(CloudAccountTest, SignOutForgetsTheAccountsStateAndKeepsTheRest) {
  fake_.add_org("o1", "Acme", {{kTokenA, "admin"}});
  sign_in_directly(p_);
  auto& db = *p_.db;
  (void)ok(db.update_config([](tvl_models::Config& c) {
    c.cloud_last_sync_at = 5;
    c.cloud_personal_sync_enabled = true;
    c.cloud_personal_sync_confirmed = true;
    c.cloud_personal_gist_cursor = "g";
    c.cloud_personal_group_cursor = "h";
    c.cloud_personal_order_cursor = "o";
  }));
  (void)ok(db.put_personal_gist_state({.snippet_id = "snippet_id_1"}));
  (void)ok(db.put_personal_group_state({.group_id = "group_id_1"}));
  (void)ok(db.put_personal_order_state({.parent_key = "group_id_1", .checksum = "c", .rev = 2}));
  const auto group = ok(db.create_group("Team", p_.root));
  (void)ok(p_.account->share_group(db, {group.key, "o1", true, std::nullopt}));
  (void)ok(p_.account->list_devices(db));  // registers this device
  ASSERT_EQ(fake_.device_ids(kTokenA).size(), 1u);
  (void)ok(p_.account->login_start(db));
  p_.take_events();

  ASSERT_TRUE(p_.account->logout(db).has_value());
  const auto config = ok(db.get_config());
  EXPECT_FALSE(config.cloud_token);
  EXPECT_FALSE(config.cloud_last_sync_at);
  EXPECT_FALSE(config.cloud_personal_sync_enabled);
  EXPECT_FALSE(config.cloud_personal_gist_cursor);
  EXPECT_FALSE(config.cloud_personal_group_cursor);
  EXPECT_FALSE(config.cloud_personal_order_cursor);
  EXPECT_EQ(config.cloud_api_base, fake_.url());
  EXPECT_TRUE(config.cloud_personal_sync_confirmed);
  EXPECT_TRUE(ok(db.list_personal_gist_states()).empty());
  EXPECT_TRUE(ok(db.list_personal_group_states()).empty());
  EXPECT_TRUE(ok(db.list_personal_order_states()).empty());
  EXPECT_TRUE(ok(db.get_shared_groups()).empty());
  EXPECT_TRUE(ok(db.list_shared_group_states()).empty());
  EXPECT_FALSE(p_.login->has_pending_user_code());
  EXPECT_TRUE(fake_.device_ids(kTokenA).empty());
  EXPECT_EQ(p_.take_events(),
            (std::vector<std::string>{std::string(kSignedOut),
                                      R"(config:changed {"scope":"cloud","keys":["cloudToken"]})"}));
}

TEST_F(CloudAccountTest, SignOutWithTheServiceDownStillSignsOut) {
  sign_in_directly(p_);
  fake_.stop();
  ASSERT_TRUE(p_.account->logout(*p_.db).has_value());
  EXPECT_FALSE(ok(p_.db->get_config()).cloud_token);
  EXPECT_EQ(std::ranges::count_if(log_.lines(),
                                  [](const auto& l) { return l.find("[TVLCloud] unbind device on logout failed: ") != l.npos; }),
            1);
  EXPECT_EQ(p_.take_events().front(), kSignedOut);
}

TEST_F(CloudAccountTest, SignOutWaitsForTheRunHoldingTheSyncLock) {
  sign_in_directly(p_);
  (void)ok(p_.db->update_config([](tvl_models::Config& c) { c.cloud_personal_gist_cursor = "g"; }));
  auto held = p_.lock->hold();
  std::thread logout([this] { (void)p_.account->logout(*p_.db); });
  // The run still holds the lock: it writes its cursor as it ends, then lets go.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ok(p_.db->get_config()).cloud_token);
  (void)ok(p_.db->update_config([](tvl_models::Config& c) { c.cloud_personal_gist_cursor = "later"; }));
  held.unlock();
  logout.join();
  EXPECT_FALSE(ok(p_.db->get_config()).cloud_personal_gist_cursor);
  EXPECT_FALSE(ok(p_.db->get_config()).cloud_token);
}

// --- queries --------------------------------------------------------------------

TEST_F(CloudAccountTest, SignedOutTheQueriesSendNothing) {
  const std::string not_configured = "TVL Cloud not configured (missing token)";
  EXPECT_EQ(error_of(p_.account->me(*p_.db)), not_configured);
  EXPECT_EQ(error_of(p_.account->list_orgs(*p_.db)), not_configured);
  EXPECT_EQ(error_of(p_.account->list_devices(*p_.db)), not_configured);
  EXPECT_EQ(error_of(p_.account->unbind_device(*p_.db, "d1")), not_configured);
  EXPECT_EQ(error_of(p_.account->list_org_teams(*p_.db, "o1")), not_configured);
  EXPECT_TRUE(seen().empty());
}

TEST_F(CloudAccountTest, TheAccountAndItsOrganisationsAsTheServiceAnswers) {
  fake_.add_org("o1", "Acme", {{kTokenA, "admin"}});
  sign_in_directly(p_);
  EXPECT_EQ(tvl_models::json::write_text(ok(p_.account->me(*p_.db))),
            R"({"id":"acc-1","email":"ada@tvl.test","name":"Ada"})");
  EXPECT_EQ(tvl_models::json::write_text(ok(p_.account->list_orgs(*p_.db))),
            R"([{"id":"o1","name":"Acme","role":"admin"}])");
  fake_.inject("GET /me/orgs", {.status = 401, .body = R"({"code":"unauthorized","message":"no"})"});
  EXPECT_EQ(error_of(p_.account->list_orgs(*p_.db)), "Unauthorized (401): please sign in to TVL Cloud again");
}

TEST_F(CloudAccountTest, TheDeviceLibraryIsPassedOnAsTheServiceSendsIt) {
  sign_in_directly(p_);
  const struct {
    std::string name;
    std::string body;
    std::string answer;  // or the error's beginning
  } cases[] = {
      {"only an empty list", R"({"devices":[]})", R"({"devices":[],"limit":0})"},
      {"an entry as an array, nulls", R"({"devices":[["d1",null,null,null]],"limit":3})",
       R"({"devices":[{"device_id":"d1","machine_id":null,"name":null,"last_seen":null}],"limit":3})"},
      {"the limits of 64 bits",
       R"({"devices":[{"device_id":"d","last_seen":-9223372036854775808}],"limit":9223372036854775807})",
       R"({"devices":[{"device_id":"d","machine_id":null,"name":null,"last_seen":-9223372036854775808}],)"
       R"("limit":9223372036854775807})"},
      {"a limit past them", R"({"limit":9223372036854775808})",
       "Network error: decode /sync/library/devices failed: "},
      {"an entry without its id", R"({"devices":[{"name":"Mac"}]})",
       "Network error: decode /sync/library/devices failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.inject("GET /sync/library/devices", {.status = 200, .body = c.body});
    const auto list = p_.account->list_devices(*p_.db);
    const std::string got = list ? tvl_models::json::write_text(*list) : error_of(list);
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    fake_.clear_faults();
  }
}

TEST_F(CloudAccountTest, TheListRegistersThisDeviceFirstOnlyWithPersonalSyncOnAndConfirmed) {
  sign_in_directly(p_);
  const struct {
    bool enabled, confirmed, registers;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("enabled {} confirmed {}", c.enabled, c.confirmed));
    (void)ok(p_.db->update_config([&c](tvl_models::Config& config) {
      config.cloud_personal_sync_enabled = c.enabled;
      config.cloud_personal_sync_confirmed = c.confirmed;
    }));
    fake_.clear_requests();
    (void)ok(p_.account->list_devices(*p_.db));
    std::vector<std::string> expected{"GET /sync/library/devices"};
    if (c.registers) expected.insert(expected.begin(), "PUT /sync/library/devices");
    EXPECT_EQ(seen(), expected);
  }
  // A registration that fails is only logged.
  fake_.inject("PUT /sync/library/devices", {.status = 500, .body = "{}"});
  EXPECT_TRUE(p_.account->list_devices(*p_.db).has_value());
  EXPECT_TRUE(std::ranges::any_of(log_.lines(), [](const auto& l) {
    return l.find("[TVLCloud] register device before list failed: ") != l.npos;
  }));
}

TEST_F(CloudAccountTest, UnbindChecksTheIdAsGiven) {
  sign_in_directly(p_);
  const struct {
    std::string id;
    std::string error;  // empty: sent
  } cases[] = {
      {"   ", "device_id must not be empty"},
      {"", "device_id must not be empty"},
      {" abc ", "Invalid id:  abc "},
      {std::string(129, 'a'), "Invalid id: " + std::string(129, 'a')},
      {std::string(128, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake_.clear_requests();
    const auto unbound = p_.account->unbind_device(*p_.db, c.id);
    if (c.error.empty()) {
      // The fake holds no such device: the request went out and was refused.
      EXPECT_EQ(seen(), std::vector<std::string>{"DELETE /sync/library/devices/" + c.id});
    } else {
      EXPECT_EQ(error_of(unbound), c.error);
      EXPECT_TRUE(seen().empty());
    }
  }
  (void)ok(p_.account->list_devices(*p_.db));
  (void)ok(p_.db->update_config([](tvl_models::Config& c) {
    c.cloud_personal_sync_enabled = true;
    c.cloud_personal_sync_confirmed = true;
  }));
  const auto devices = ok(p_.account->list_devices(*p_.db)).devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(p_.account->unbind_device(*p_.db, devices[0].device_id).has_value());
  EXPECT_TRUE(fake_.device_ids(kTokenA).empty());
}

TEST_F(CloudAccountTest, TeamsOfAnOrganisation) {
  fake_.add_org("o1", "Acme", {{kTokenA, "admin"}});
  fake_.add_team("o1", "t1", "Writers", {kTokenA});
  sign_in_directly(p_);
  const struct {
    std::string org;
    std::optional<std::pair<std::string, std::string>> fault;  // route answer: status text, body
    std::string answer;
  } cases[] = {
      {"   ", std::nullopt, "org_id must not be empty"},
      {" o1", std::nullopt, "Invalid id:  o1"},
      {"o1/x", std::nullopt, "Invalid id: o1/x"},
      {std::string(129, 'o'), std::nullopt, "Invalid id: " + std::string(129, 'o')},
      {"o1", std::nullopt, R"([{"id":"t1","name":"Writers"}])"},
      {"o1", std::pair<std::string, std::string>{"200", R"({"teams":[]})"}, "[]"},
      {"o1", std::pair<std::string, std::string>{"200", "{}"}, "Network error: decode /orgs/o1/teams failed: "},
      {"o1", std::pair<std::string, std::string>{"401", R"({"code":"x","message":"y"})"},
       "Unauthorized (401): please sign in to TVL Cloud again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org + " " + (c.fault ? c.fault->second : ""));
    fake_.clear_faults();
    fake_.clear_requests();
    if (c.fault) fake_.inject("GET /orgs/{id}/teams", {.status = std::stoi(c.fault->first), .body = c.fault->second});
    const auto teams = p_.account->list_org_teams(*p_.db, c.org);
    const std::string got = teams ? tvl_models::json::write_text(*teams) : error_of(teams);
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    if (!c.answer.starts_with("[") && !c.fault) {
      EXPECT_TRUE(seen().empty());
    }
  }
}

// --- sharing ------------------------------------------------------------------------

class ShareTest : public CloudAccountTest {
 protected:
  void SetUp() override {
    CloudAccountTest::SetUp();
    fake_.add_org("o1", "Acme", {{kTokenA, "admin"}});
    sign_in_directly(p_);
    group_ = ok(p_.db->create_group("Team", p_.root));
    json raw = {{"description", "hi"},
                {"public", false},
                {"files", json::array({{{"filename", "hi.txt"}, {"content", "Hello"}, {"env", "plain"}, {"abbr", "hi"}}})}};
    snippet_ = ok(p_.db->create_snippet(group_.key, raw.dump()));
    p_.take_events();
  }
  tvl_models::Group group_;
  tvl_models::Snippet snippet_;
};

TEST_F(ShareTest, BlankIdsAreRefusedBeforeAnythingHappens) {
  for (const auto& [group, org] : {std::pair<std::string, std::string>{"  ", "o1"}, {"group_id_x", ""}}) {
    EXPECT_EQ(error_of(p_.account->share_group(*p_.db, {group, org, true, std::nullopt})),
              "group_id and org_id must not be empty");
  }
  EXPECT_TRUE(p_.take_events().empty());
  EXPECT_TRUE(seen().empty());
}

TEST_F(ShareTest, ASharedCopyIsNotSharedAgain) {
  EXPECT_EQ(error_of(p_.account->share_group(*p_.db, {"shared_group_id_g1", "o1", true, std::nullopt})),
            R"(API error 0 Some("shared_readonly"): Shared group cache is read-only and cannot be re-shared)");
  const auto events = p_.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], R"(cloud-sync-started {"source":"tvlcloud-share"})");
  EXPECT_TRUE(events[1].starts_with(R"(auto-sync-error {"message":"API error 0)")) << events[1];
  EXPECT_EQ(events[2], "cloud-sync-finished null");
  EXPECT_TRUE(seen().empty());
}

TEST_F(ShareTest, TheGroupIsCreatedUploadedAndKeptAsItsReadOnlyCopy) {
  const auto shared = ok(p_.account->share_group(*p_.db, {group_.key, "o1", false, std::string("  ")}));
  EXPECT_EQ(fake_.shared_version(shared.group_id), shared.version);
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/orgs/o1/groups");
  EXPECT_EQ(requests[0].body, R"({"title":"Team"})");
  EXPECT_EQ(requests[1].target, "/groups/" + shared.group_id + "/content?base_version=0");
  const auto state = ok(p_.db->get_shared_group_state(shared.group_id));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->server_version, shared.version);
  EXPECT_EQ(state->my_level, "manage");
  EXPECT_EQ(state->org_id, "o1");
  const auto copy = ok(p_.db->get_group("shared_group_id_" + shared.group_id));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->children.size(), 1u);
  const auto events = p_.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], R"(cloud-sync-started {"source":"tvlcloud-share"})");
  const auto report = json::parse(events[1].substr(std::string("auto-sync-completed ").size()));
  EXPECT_EQ(report["message"], "Shared group " + shared.group_id + " to org o1");
  EXPECT_EQ(report["source"], "tvlcloud-share");
  EXPECT_EQ(report["action"], "push");
  EXPECT_EQ(events[2], "cloud-sync-finished null");
  EXPECT_EQ(tvl_models::json::write_text(shared),
            fmt::format(R"({{"groupId":"{}","version":{}}})", shared.group_id, shared.version));
}

TEST_F(ShareTest, TheUploadStartsFromTheCreatedVersionAndAFailureNamesTheCreatedGroup) {
  fake_.inject("POST /orgs/{id}/groups", {.status = 201, .body = R"({"group":{"id":"g9","current_version":3}})"});
  fake_.inject("PUT /groups/{id}/content", {.status = 500, .body = R"({"code":"boom","message":"down"})"});
  const auto shared = p_.account->share_group(*p_.db, {group_.key, "o1", true, std::string(" t1 ")});
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"title":"Team","acl":[{"subject_type":"everyone","subject_id":"","level":"expand"},)"
            R"({"subject_type":"team","subject_id":"t1","level":"expand"}]})");
  EXPECT_EQ(requests[1].target, "/groups/g9/content?base_version=3");
  EXPECT_NE(error_of(shared).find("g9"), std::string::npos) << error_of(shared);
  EXPECT_TRUE(ok(p_.db->list_shared_group_states()).empty());
  const auto events = p_.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[1].find("g9"), std::string::npos) << events[1];
}

TEST_F(ShareTest, AMissingGroupIsADatabaseError) {
  EXPECT_EQ(error_of(p_.account->share_group(*p_.db, {"group_id_nope", "o1", true, std::nullopt})),
            "Database error: Group not found: group_id_nope");
  EXPECT_TRUE(seen().empty());
}

TEST_F(ShareTest, SharingWaitsForTheRunHoldingTheSyncLock) {
  auto held = p_.lock->hold();
  std::thread share([this] { (void)p_.account->share_group(*p_.db, {group_.key, "o1", true, std::nullopt}); });
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(seen().empty());
  held.unlock();
  share.join();
  EXPECT_EQ(seen().size(), 2u);
}

// --- two programs of one person ----------------------------------------------------

TEST_F(CloudAccountTest, TwoProgramsSignedInThroughTheirLinksSyncThroughTheRequestedRound) {
  Program& a = p_;
  Program b(fake_, runtime_, "machine-b");
  for (Program* p : {&a, &b}) {
    (void)ok(p->db->update_config([](tvl_models::Config& c) {
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    }));
    // The round the sign-in requests: the program's personal sync run.
    p->round = [p, this]() -> AccountResult {
      auto report = tvl_cloud::personal::run_sync({*p->db, *p->endpoint, runtime_}, *p->lock, false);
      if (!report) return std::unexpected(report.error().text());
      return {};
    };
  }
  json raw = {{"description", "greeting"},
              {"public", false},
              {"files", json::array({{{"filename", "sig.txt"}, {"content", "Best, Ada"}, {"env", "plain"}, {"abbr", "sig"}}})}};
  (void)ok(a.db->create_snippet(a.root, raw.dump()));

  for (Program* p : {&a, &b}) {
    const auto code = ok(p->account->login_start(*p->db)).user_code;
    // As the browser hands it over: the launcher splits the link at "&".
    p->launch_with({"tavrel://cloud-auth?user_code=" + code, "token=" + kTokenA});
    EXPECT_EQ(p->auth_events(), std::vector<std::string>{std::string(kSignedIn)});
    EXPECT_EQ(p->seen_rounds(), std::vector<std::string>{"tvlcloud-login signed in"});
  }
  bool found = false;
  for (const auto& s : ok(b.db->get_snippets())) {
    for (const auto& key : s.files) {
      const auto file = ok(b.db->get_file(key));
      found = found || (file && file->content == "Best, Ada");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(fake_.device_ids(kTokenA).size(), 2u);
}

}  // namespace
}  // namespace tavrel_lib::sync
