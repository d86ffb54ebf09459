// The list of services: the order they start and stop in, a start that
// fails, reloads around the start and the exit, and which fields count as
// changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::service {
namespace {

using testing::ElementsAre;
using tvl_models::Config;

// Writes what it is asked into a journal the test shares; fails where told.
class Recording final : public Service {
 public:
  Recording(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}

  std::string_view name() const override { return name_; }
  std::expected<void, std::string> start(const Context& context) override {
    journal_.push_back("start " + name_);
    app_ = &context.app;
    if (start_error) return std::unexpected(*start_error);
    if (start_throws) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return {};
  }
  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    journal_.push_back("reload " + name_ + (before ? "" : " (no before)") + " port " +
                       std::to_string(after.local_api_port));
    if (reload_error) return std::unexpected(*reload_error);
    return {};
  }
  void stop() override { journal_.push_back("stop " + name_); }

  std::optional<std::string> start_error;
  bool start_throws = false;
  std::optional<std::string> reload_error;
  shell::App* app_ = nullptr;

 private:
  const std::string name_;
  std::vector<std::string>& journal_;
};

class ServicesTest : public testing::Test {
 protected:
  std::shared_ptr<Recording> add(const std::string& name) {
    auto service = std::make_shared<Recording>(name, journal_);
    services_.add(service);
    return service;
  }
  Context context() { return Context{app_, nullptr}; }
  std::vector<std::string> service_lines() const { return log_.messages("tavrel_lib::service"); }

  tvl_testing::LogCapture log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::vector<std::string> journal_;
  Services services_;
};

TEST_F(ServicesTest, StartInOrderStopInReverseOnce) {
  const auto first = add("first");
  add("second");
  add("third");
  services_.start(context());
  services_.start(context());
  EXPECT_EQ(first->app_, &app_);
  services_.stop();
  services_.stop();
  EXPECT_THAT(journal_, ElementsAre("start first", "start second", "start third", "stop third", "stop second",
                                    "stop first"));
  EXPECT_THAT(service_lines(),
              ElementsAre("[Services] Started first", "[Services] Started second", "[Services] Started third",
                          "[Services] Stopped third", "[Services] Stopped second", "[Services] Stopped first"));
}

// A service that cannot run is said so in the log; the ones after it
// start, and it is neither reloaded nor stopped.
TEST_F(ServicesTest, AFailedStartIsLoggedAndTheRestStart) {
  add("logs");
  add("stats")->start_error = "no thread";
  add("local-api")->start_throws = true;
  add("voice");
  services_.start(context());
  ASSERT_TRUE(services_.reload(Config::defaults(), Config::defaults()));
  services_.stop();
  EXPECT_THAT(journal_, ElementsAre("start logs", "start stats", "start local-api", "start voice",
                                    "reload logs port 0", "reload voice port 0", "stop voice", "stop logs"));
  EXPECT_THAT(log_.with("did not start"),
              ElementsAre(testing::HasSubstr("[ERROR][tavrel_lib::service] [Services] stats did not start: no thread"),
                          testing::HasSubstr("[ERROR][tavrel_lib::service] [Services] local-api did not start: ")));
}

TEST_F(ServicesTest, AReloadReachesEveryRunningServiceAndAnswersTheFirstError) {
  add("voice")->reload_error = "voice refused";
  add("local-api")->reload_error = "port taken";
  add("last");
  services_.start(context());
  journal_.clear();

  Config after = Config::defaults();
  after.local_api_port = 4321;
  const auto reloaded = services_.reload(std::nullopt, after);
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error(), "voice refused");
  EXPECT_THAT(journal_, ElementsAre("reload voice (no before) port 4321", "reload local-api (no before) port 4321",
                                    "reload last (no before) port 4321"));
  services_.stop();
}

// A settings save before start-up has started the services, or one that
// comes while the program exits, restarts nothing: a server restarted
// after its stop would outlive the program's exit.
TEST_F(ServicesTest, NoReloadBeforeTheStartOrAfterTheStop) {
  add("local-api");
  EXPECT_TRUE(services_.reload(std::nullopt, Config::defaults()));
  services_.start(context());
  services_.stop();
  EXPECT_TRUE(services_.reload(std::nullopt, Config::defaults()));
  services_.start(context());
  EXPECT_THAT(journal_, ElementsAre("start local-api", "stop local-api"));
}

// A save running while the exit comes: the stop waits for the reload in
// progress, and the reload never runs on a stopped service.
TEST_F(ServicesTest, ASaveDuringTheExitEndsBeforeTheStop) {
  class Slow final : public Service {
   public:
    std::string_view name() const override { return "slow"; }
    std::expected<void, std::string> start(const Context&) override { return {}; }
    std::expected<void, std::string> reload(const std::optional<Config>&, const Config&) override {
      entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      reloading_done = true;
      return {};
    }
    void stop() override { stopped_after_reload = reloading_done.load(); }
    std::promise<void> entered;
    std::atomic<bool> reloading_done{false};
    bool stopped_after_reload = false;
  };
  auto slow = std::make_shared<Slow>();
  services_.add(slow);
  services_.start(context());
  auto in_reload = slow->entered.get_future();
  std::thread save([this] { (void)services_.reload(std::nullopt, Config::defaults()); });
  in_reload.wait();
  services_.stop();
  save.join();
  EXPECT_TRUE(slow->stopped_after_reload);
}

TEST(ServiceChanged, OnlyTheNamedFieldsCount) {
  const Config before = Config::defaults();
  Config after = before;
  EXPECT_FALSE(changed(before, after, &Config::local_api_enabled, &Config::local_api_port));
  after.theme = "dark";
  EXPECT_FALSE(changed(before, after, &Config::local_api_enabled, &Config::local_api_port));
  after.local_api_port = 8080;
  EXPECT_TRUE(changed(before, after, &Config::local_api_enabled, &Config::local_api_port));
  EXPECT_TRUE(changed(before, after, &Config::local_api_port));
  EXPECT_FALSE(changed(before, after, &Config::local_api_enabled));
  EXPECT_TRUE(changed(std::nullopt, before, &Config::local_api_enabled));
}

}  // namespace
}  // namespace tavrel_lib::service
