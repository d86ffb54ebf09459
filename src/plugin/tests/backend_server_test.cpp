// Long-lived http-mode back ends: real python3 servers on the loopback,
// kept, reused, dropped by the idle and instance rules, stopped, and never
// left behind; and the consent a back end needs before it first runs.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "backend_fixtures.h"
#include "tavrel_lib/plugin/backend_call.h"
#include "tavrel_lib/plugin/backend_consent.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tavrel_lib/plugin/backend_service.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tvl_runtime/runtime.h"
#include "tvl_db/settings.h"
#include "tvl_testing/eventually.h"

namespace tavrel_lib::plugin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

bool gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Any process whose parent is this one and that has ended unreaped.
bool has_defunct_child() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto paren = text.rfind(')');
    if (paren == std::string::npos || paren + 4 >= text.size()) continue;
    std::istringstream rest(text.substr(paren + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (state == "Z" && parent == ::getpid()) return true;
  }
  return false;
}

class BackendServerTest : public BackendStore {
 protected:
  BackendServerTest() { limits(300, 3); }

  void limits(std::uint64_t idle, std::uint64_t max) {
    ASSERT_TRUE(db_->update_config([&](tvl_models::Config& c) {
      c.plugin_backend_idle_timeout_sec = idle;
      c.plugin_backend_max_instances = max;
    }));
  }

  BackendServerRegistry::Options options() {
    return {.places = [this] { return places_; }, .pick_port = {}, .ready_attempts = 50, .ready_interval = 100ms};
  }

  // The pid of the server that answered.
  int call(BackendServerRegistry& registry, const std::string& key, const std::string& method = "echo") {
    const auto answer = registry.request(*db_, key, method, json{{"n", 1}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? (*answer)["pid"].get<int>() : 0;
  }
};

TEST_F(BackendServerTest, AServerIsKeptBetweenCallsAndSentTheRequest) {
  BackendServerRegistry registry(options());
  const auto key = server_plugin();
  const auto answer = registry.request(*db_, key, "echo", json{{"z", 1}, {"a", 2}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["request"], json::parse(R"({"method":"echo","payload":{"a":2,"z":1}})"));
  const std::string host = (*answer)["host"];
  EXPECT_TRUE(host.starts_with("127.0.0.1:")) << host;
  EXPECT_EQ(call(registry, key), (*answer)["pid"].get<int>());
  EXPECT_EQ(registry.list_running(), std::vector<std::string>{key});
}

TEST_F(BackendServerTest, IdleServersMakeWayForNewOnes) {
  BackendServerRegistry registry(options());
  const auto key = server_plugin();
  limits(1, 3);
  const int first = call(registry, key);
  std::this_thread::sleep_for(2200ms);
  const int second = call(registry, key);
  EXPECT_NE(first, second);
  EXPECT_TRUE(tvl_testing::eventually([&] { return gone(first); }));

  limits(0, 3);
  const int third = call(registry, key);
  std::this_thread::sleep_for(10ms);
  EXPECT_NE(call(registry, key), third);
  EXPECT_TRUE(tvl_testing::eventually([&] { return gone(third); }));
}

TEST_F(BackendServerTest, TheLeastRecentlyUsedGoesAtTheLimit) {
  BackendServerRegistry registry(options());
  const auto a = server_plugin(), b = server_plugin(), c = server_plugin();
  const int pid_a = call(registry, a), pid_b = call(registry, b);
  call(registry, c);
  // B's call first stops A (three are running), then reuses B.
  EXPECT_EQ(call(registry, b), pid_b);
  EXPECT_TRUE(gone(pid_a));
  EXPECT_EQ(registry.size(), 2u);
  // A again: a new server, and none stopped (two were running).
  EXPECT_NE(call(registry, a), pid_a);
  EXPECT_EQ(registry.size(), 3u);

  registry.shutdown_all();
  limits(300, 0);
  const int again = call(registry, a);
  EXPECT_NE(call(registry, a), again);
  EXPECT_LE(registry.size(), 1u);
}

TEST_F(BackendServerTest, AServerThatCannotServeIsNotKept) {
  BackendServerRegistry registry(options());
  // Never listens: given up on after the readiness window, and ended.
  const auto deaf = backend_plugin({{"runtime", "python3"}, {"entry", "s.py"}, {"mode", "http"}}, "s.py",
                                   "import time\ntime.sleep(60)\n");
  EXPECT_EQ(registry.request(*db_, deaf, "x", nullptr).error(), "backend HTTP server did not become ready in time");
  // Gone at once: told at once, not after the window.
  const auto crasher = backend_plugin({{"runtime", "python3"}, {"entry", "s.py"}, {"mode", "http"}}, "s.py",
                                      "raise SystemExit(2)\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(registry.request(*db_, crasher, "x", nullptr).error(), "backend HTTP server exited before it was ready");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(registry.size(), 0u);

  const auto key = server_plugin();
  EXPECT_EQ(registry.request(*db_, key, "boom", nullptr).error(), "backend HTTP 500 Internal Server Error: boom");
  EXPECT_EQ(registry.size(), 0u);
  // A server that died: that call fails, the next starts it anew.
  const int pid = call(registry, key);
  EXPECT_FALSE(registry.request(*db_, key, "crash", nullptr));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_NE(call(registry, key), pid);
  EXPECT_EQ(registry.request(*db_, python_plugin(), "x", nullptr).error(), "backend.mode must be http to use registry");
}

TEST_F(BackendServerTest, StoppingLeavesNoProcessAndNoZombie) {
  std::vector<int> pids;
  {
    BackendServerRegistry registry(options());
    const auto a = server_plugin(), b = server_plugin();
    pids = {call(registry, a), call(registry, b)};
    registry.shutdown(a);
    EXPECT_TRUE(gone(pids[0]));
    registry.shutdown("snippet_id_never_started");
    pids.push_back(call(registry, a));
    registry.shutdown_all();
    EXPECT_TRUE(registry.list_running().empty());
    EXPECT_TRUE(gone(pids[1]) && gone(pids[2]));
    pids.push_back(call(registry, b));  // a later call starts anew
  }
  EXPECT_TRUE(gone(pids[3]));  // the registry's end stops it too
  EXPECT_FALSE(has_defunct_child());
}

TEST_F(BackendServerTest, AListenerThatIsNotTheBackEndsGetsNoCall) {
  // Another program holds the port the back end is told to use.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t port = ntohs(address.sin_port);
  std::atomic<std::size_t> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const int peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
      if (peer < 0) continue;
      std::this_thread::sleep_for(200ms);
      char buffer[256];
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n > 0) received += static_cast<std::size_t>(n);
      ::close(peer);
    }
  });

  auto opts = options();
  opts.pick_port = [port]() -> std::expected<std::uint16_t, std::string> { return port; };
  BackendServerRegistry registry(opts);
  const auto key = server_plugin();
  const auto answer = registry.request(*db_, key, "echo", nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "backend HTTP server on port " + std::to_string(port) + " is not the plug-in's");
  EXPECT_EQ(registry.size(), 0u);
  done = true;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  reader.join();
  EXPECT_EQ(received.load(), 0u);
}

TEST_F(BackendServerTest, TheServiceStopsEveryBackEndOnEachWayOut) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto registry = std::make_shared<BackendServerRegistry>(options());
  app.manage(registry);
  std::function<void()> tray_stop;
  auto service = make_plugin_backend_service(
      {.offer_stop_all = [&](shell::App&, std::function<void()> stop_all) { tray_stop = std::move(stop_all); }});
  ASSERT_TRUE(service->start({.app = app, .db = db_}));
  ASSERT_TRUE(tray_stop);

  const auto key = server_plugin();
  const int by_tray = call(*registry, key);
  tray_stop();  // Quit, Restart or an update from the tray
  EXPECT_TRUE(gone(by_tray));
  EXPECT_EQ(registry->size(), 0u);

  // Idle ones go within about a second, with no call to notice them.
  limits(1, 3);
  tvl_models::Config after = *db_->get_config();
  ASSERT_TRUE(service->reload(std::nullopt, after));
  const int idle = call(*registry, key);
  EXPECT_TRUE(tvl_testing::eventually([&] { return gone(idle); }, 5s));

  limits(300, 3);
  after = *db_->get_config();
  ASSERT_TRUE(service->reload(std::nullopt, after));
  const int at_exit = call(*registry, key);
  service->stop();  // the end of the run, a quit signal
  EXPECT_TRUE(gone(at_exit));
  EXPECT_FALSE(has_defunct_child());
}

class BackendConsentTest : public BackendServerTest {
 protected:
  std::expected<json, std::string> call_asking(const std::string& key, std::vector<bool> answers) {
    answers_ = std::move(answers);
    return plugin_backend::call_backend(*db_, registry_, places_,
                                        [this](const std::string& title, const std::string& text) {
                                          asked_.push_back(title + ": " + text);
                                          if (answers_.empty()) return false;
                                          const bool yes = answers_.front();
                                          answers_.erase(answers_.begin());
                                          return yes;
                                        },
                                        key, "number", std::nullopt);
  }

  BackendServerRegistry registry_{options()};
  std::vector<bool> answers_;
  std::vector<std::string> asked_;
};

TEST_F(BackendConsentTest, ABackEndRunsOnlyOnceTheUserAllowedIt) {
  const auto key = python_plugin();
  EXPECT_EQ(call_asking(key, {false}).error(), "plug-in back end not allowed");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_NE(asked_[0].find("\"p\""), std::string::npos) << asked_[0];  // the plug-in's name
  EXPECT_NE(asked_[0].find("python3 main.py"), std::string::npos) << asked_[0];
  EXPECT_EQ(*call_asking(key, {true}), 42);
  EXPECT_EQ(*call_asking(key, {}), 42);  // not asked again
  EXPECT_EQ(asked_.size(), 2u);

  // A changed program is another program.
  const auto snippet = db_->get_snippet(key);
  const auto files = db_->get_files_by_snippet((*snippet)->files);
  auto entry = (*files)[1];
  entry.content += "\n# changed\n";
  ASSERT_TRUE(db_->update_file(entry.key, entry));
  EXPECT_EQ(call_asking(key, {false}).error(), "plug-in back end not allowed");
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_TRUE(asked_.back().starts_with("Plug-in back end changed")) << asked_.back();

  // Nothing runs before the answer: an http back end is not started.
  const auto server = server_plugin();
  EXPECT_FALSE(call_asking(server, {false}));
  EXPECT_EQ(registry_.size(), 0u);
}

}  // namespace
}  // namespace tavrel_lib::plugin
