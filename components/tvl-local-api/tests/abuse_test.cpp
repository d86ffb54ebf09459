// What another user on the machine, or a careless program of the user's
// own, can do to the server: hold connections open, send nothing or a byte
// at a time, flood it. Each is cut off by its limit while the user's own
// client is served, and the log stays short. The server's deadlines run on
// a clock only the test moves; another user's connections come from a
// child that switches to `nobody` before it connects.

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "http_clients.h"
#include "served_store.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"

extern char** environ;

namespace tvl_local_api::testing {
namespace {

using namespace std::chrono_literals;

struct WithClock {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

ServerOptions guarded(std::shared_ptr<const ServerClock> clock, std::size_t per_user = 256,
                      std::size_t in_all = 1024) {
  ServerOptions options;
  options.clock = std::move(clock);
  options.limits.connections_per_user = per_user;
  options.limits.connections = in_all;
  options.limits.sweep = 10ms;
  return options;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class AbuseTest : protected WithClock, public ServedStore {
 protected:
  AbuseTest() : ServedStore(guarded(clock)) {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches a child to another user, which needs root";
    ServedStore::SetUp();
    serve();
  }

  std::string get(const std::string& target = "/api/groups") {
    return http1_request("GET", target, {{"Host", host()}});
  }
  // One request on a connection of its own, answered.
  bool served() {
    Socket socket(port_);
    return socket.send(get()) && socket.read_http1().value_or(Reply{}).status == 200;
  }
  bool connections_become(std::size_t n) {
    return tvl_testing::eventually([&] { return api_.open_connections() == n; }, 10s);
  }

  tvl_testing::LogCapture log_;
};

// One connection of each kind of peer, each closed when its deadline has
// passed and not a moment before. The deadline counts from the end of the
// set-up, on the server's clock.
TEST_F(AbuseTest, EachPeerIsClosedByItsDeadline) {
  struct Probe {
    std::unique_ptr<Socket> h1;
    std::unique_ptr<Http2Client> h2;
    bool closed_within(std::chrono::milliseconds timeout) {
      return h1 ? h1->closed_within(timeout) : h2->closed_within(timeout);
    }
  };
  struct Case {
    std::string name;
    std::function<Probe()> set_up;
    std::chrono::milliseconds deadline;
    // What the peer does at each step of the clock on its way there.
    std::chrono::milliseconds step;
    std::function<void(Probe&)> each_step = [](Probe&) {};
  };
  const auto answered = [&](Probe probe) {
    EXPECT_TRUE(probe.h1->send(get()));
    EXPECT_EQ(probe.h1->read_http1().value_or(Reply{}).status, 200);
    return probe;
  };
  const auto h1 = [&] {
    Probe probe{std::make_unique<Socket>(port_), nullptr};
    EXPECT_TRUE(connections_become(1));
    return probe;
  };
  const auto h2 = [&] {
    Probe probe{nullptr, std::make_unique<Http2Client>(port_)};
    EXPECT_TRUE(probe.h2->handshake());
    return probe;
  };
  const auto h2_answered = [&] {
    Probe probe = h2();
    EXPECT_EQ(probe.h2->request(h2_get(port_, "/api/groups")).value_or(Reply{}).status, 200);
    return probe;
  };
  const std::string request_line = "GET /api/groups HTTP/1.1\r\n";
  std::size_t dripped = 0;
  const std::vector<Case> cases = {
      {"silent from the start", h1, 10s, 1s},
      {"a byte a second", h1, 10s, 1s,
       [&](Probe& p) { EXPECT_TRUE(p.h1->send(request_line.substr(dripped++ % request_line.size(), 1))); }},
      {"kept alive after an answer", [&] { return answered(h1()); }, 60s, 10s},
      {"the next request begun after a while",
       [&] {
         Probe probe = answered(h1());
         clock->advance(30s);
         // Answered, so the server has read the first byte of the next one.
         EXPECT_TRUE(probe.h1->send(get() + "G"));
         EXPECT_EQ(probe.h1->read_http1().value_or(Reply{}).status, 200);
         return probe;
       },
       10s, 1s},
      {"HTTP/2 preface and settings only", h2, 10s, 1s},
      {"HTTP/2 first request's headers cut short",
       [&] {
         Probe probe = h2();
         // A HEADERS frame of 10 bytes on stream 1, of which 2 arrive.
         EXPECT_TRUE(probe.h2->send_raw(std::string("\x00\x00\x0a\x01\x05\x00\x00\x00\x01\x82\x86", 11)));
         return probe;
       },
       10s, 1s},
      {"HTTP/2 kept alive after an answer", h2_answered, 60s, 10s},
      {"HTTP/2 pinging while it asks nothing", h2_answered, 60s, 10s, [](Probe& p) { EXPECT_TRUE(p.h2->ping()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(connections_become(0));
    dripped = 0;
    Probe probe = c.set_up();
    for (auto at = c.step; at < c.deadline; at += c.step) {
      clock->advance(c.step);
      c.each_step(probe);
    }
    clock->advance(c.step - 1ms);
    EXPECT_FALSE(probe.closed_within(100ms)) << "closed before its deadline";
    clock->advance(1ms);
    EXPECT_TRUE(probe.closed_within(5s)) << "still open after its deadline";
    EXPECT_TRUE(connections_become(0));
    EXPECT_TRUE(served());
  }

  // Another user's connection is closed at once, with the clock standing
  // still, whether it sends nothing or a whole request.
  for (const std::string& bytes : {std::string(), get()}) {
    SCOPED_TRACE(bytes.empty() ? "another user, silent" : "another user, a request");
    const ForeignRun theirs = connect_as(kNobody, port_, 1, bytes, 5s);
    EXPECT_EQ(theirs.opened, 1);
    EXPECT_EQ(theirs.closed, 1);
    EXPECT_EQ(theirs.answered, 0);
    EXPECT_TRUE(served());
  }
}

// The connection one past a limit is closed at accept, before it sends
// anything, while those within it are served; once one of them goes, a
// new one is let in.
TEST_F(AbuseTest, ConnectionsBeyondTheLimitsAreClosedAtAccept) {
  struct Case {
    std::string name;
    std::size_t per_user;
    std::size_t in_all;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"one user's limit", 3, 100, "user 0 has 3 connections open"},
      {"the limit in all", 100, 3, "3 connections are open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalApi limited(guarded(clock, c.per_user, c.in_all));
    const std::uint16_t port = free_port();
    ASSERT_TRUE(limited.reload_with_config(db_, config(true, port)).has_value());
    const auto request = http1_request("GET", "/api/groups", {{"Host", "127.0.0.1:" + std::to_string(port)}});
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Socket>(port));
    ASSERT_TRUE(tvl_testing::eventually([&] { return limited.open_connections() == 3; }, 10s));

    Socket beyond(port);
    EXPECT_TRUE(beyond.closed_within(5s));
    EXPECT_EQ(log_.count(c.line), 1U);
    for (auto& socket : held) {
      ASSERT_TRUE(socket->send(request));
      EXPECT_EQ(socket->read_http1().value_or(Reply{}).status, 200);
    }

    held.pop_back();
    ASSERT_TRUE(tvl_testing::eventually([&] { return limited.open_connections() == 2; }, 10s));
    Socket again(port);
    ASSERT_TRUE(again.send(request));
    EXPECT_EQ(again.read_http1().value_or(Reply{}).status, 200);
    (void)limited.reload_with_config(db_, config(false, 0));
  }
}

// Thousands of another user's connections, opened as fast as the machine
// lets them and each one sending a request: none is answered or left open,
// the user's own client is answered all along, and once they are gone the
// process holds no more descriptors than before.
TEST_F(AbuseTest, AnotherUsersFloodLeavesTheOwnClientServed) {
  Socket kept(port_);
  ASSERT_TRUE(kept.send(get()));
  ASSERT_EQ(kept.read_http1().value_or(Reply{}).status, 200);
  const std::size_t descriptors = open_descriptors();

  auto flood = std::async(std::launch::async, [&] { return connect_as(kNobody, port_, 500, get(), 10s, 8); });
  int requests = 0;
  while (flood.wait_for(0ms) != std::future_status::ready) {
    ASSERT_TRUE(kept.send(get()));
    ASSERT_EQ(kept.read_http1().value_or(Reply{}).status, 200);
    ASSERT_TRUE(served());
    ++requests;
  }
  const ForeignRun theirs = flood.get();
  EXPECT_EQ(theirs.opened, 4000);
  EXPECT_EQ(theirs.closed, 4000);
  EXPECT_EQ(theirs.answered, 0);
  EXPECT_EQ(theirs.silent, 0);
  EXPECT_GT(requests, 0);
  EXPECT_TRUE(tvl_testing::eventually([&] { return open_descriptors() == descriptors; }, 5s));
  EXPECT_EQ(api_.open_connections(), 1U);
}

// A minute of refusals is one line when it begins and one with the count
// when it ends; a quiet minute ends the count, and the next refusal is
// told at once again.
TEST_F(AbuseTest, RefusalsAreLoggedOnceAMinuteWithTheirCount) {
  const std::string first = "it belongs to user 65534";
  const auto more = [](int n) {
    return "refused " + std::to_string(n) + " more connection" + (n == 1 ? "" : "s") +
           " of user 65534 in the last minute";
  };
  ASSERT_EQ(connect_as(kNobody, port_, 5, "", 5s).closed, 5);
  EXPECT_EQ(log_.count(first), 1U);

  clock->advance(59s);
  EXPECT_FALSE(tvl_testing::eventually([&] { return log_.contains("more connection"); }, 200ms));
  clock->advance(1s);
  EXPECT_TRUE(tvl_testing::eventually([&] { return log_.count(more(4)) == 1; }, 5s));

  // The next minute counts from that line: nothing is told until it ends.
  ASSERT_EQ(connect_as(kNobody, port_, 2, "", 5s).closed, 2);
  EXPECT_EQ(log_.count(first), 1U);
  clock->advance(60s);
  EXPECT_TRUE(tvl_testing::eventually([&] { return log_.count(more(2)) == 1; }, 5s));

  // A minute without refusals ends the count.
  clock->advance(60s);
  ASSERT_EQ(connect_as(kNobody, port_, 1, "", 5s).closed, 1);
  EXPECT_TRUE(tvl_testing::eventually([&] { return log_.count(first) == 2; }, 5s));
  EXPECT_EQ(log_.count("[LocalAPI] refus"), 4U);
}

// The listening socket and every accepted one are closed on exec: a program
// this process starts (a web process, a code snippet's child) holds none
// of them, even while a connection is open.
TEST_F(AbuseTest, NoProgramStartedByTheProcessHoldsItsSockets) {
  Socket client(port_);
  ASSERT_TRUE(client.send(get()));
  ASSERT_EQ(client.read_http1().value_or(Reply{}).status, 200);

  // The sockets of this process on the server's port, by inode.
  std::set<ino_t> ours;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    struct stat st{};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port_ && ::fstat(fd, &st) == 0) {
      ours.insert(st.st_ino);
    }
  }
  ASSERT_EQ(ours.size(), 2U) << "the listening socket and the accepted one";

  // posix_spawn closes only what is marked close-on-exec, as the web
  // engine's launcher does.
  pid_t pid = 0;
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(tvl_testing::eventually([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == "sleep";
  }));
  std::vector<std::string> inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // The program opens and closes files of its own as it starts (its
    // locale): one closed while listed is none of ours.
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    if (gone) continue;
    for (const ino_t inode : ours) {
      if (target == "socket:[" + std::to_string(inode) + "]") inherited.push_back(entry.path().string());
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(inherited.empty()) << inherited.front();
}

}  // namespace
}  // namespace tvl_local_api::testing
