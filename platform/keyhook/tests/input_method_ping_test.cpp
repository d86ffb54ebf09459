// The session's input method daemon (ibus) asked whether it answers: found
// where the session's programs find it, and a real daemon of the test's own
// asked while it runs, while it is stopped, and once it goes on.
#include <gtest/gtest.h>

#include "x11/input_method_ping.h"
#include "tvl_testing/ibus_daemon.h"

#include <cstdlib>
#include <future>
#include <map>
#include <string>

namespace keyhook::x11 {
namespace {

using namespace std::chrono_literals;

TEST(IbusAddress, IsFoundWhereTheSessionsProgramsFindIt) {
  // As the daemon writes it.
  const std::string file =
      "# This file is created by ibus-daemon, please do not modify it.\n"
      "IBUS_ADDRESS=unix:path=/run/ibus,guid=77\nIBUS_DAEMON_PID=12\n";
  const std::string from_file = "unix:path=/run/ibus,guid=77";
  using Entries = std::map<std::string, std::string>;
  const struct {
    const char* name;
    std::string display;  // the hook's
    Entries env;
    Entries files;
    std::string want;
  } cases[] = {
      {"given in the environment, before any file", ":1", {{"IBUS_ADDRESS", "unix:path=/given"}, {"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m1-unix-1", file}}, "unix:path=/given"},
      {"the display's file in ~/.config", ":1", {{"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m1-unix-1", file}}, from_file},
      {"the screen left out of its name", ":1.0", {{"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m1-unix-1", file}}, from_file},
      {"a host named before the colon", "box:2", {{"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m1-box-2", file}}, from_file},
      {"DISPLAY's display when the hook names none", "", {{"DISPLAY", ":3"}, {"HOME", "/h"}},
       {{"/etc/machine-id", "m1"}, {"/h/.config/ibus/bus/m1-unix-3", file}}, from_file},
      {"XDG_CONFIG_HOME before ~/.config", ":1", {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/x/ibus/bus/m1-unix-1", file}, {"/h/.config/ibus/bus/m1-unix-1", "IBUS_ADDRESS=no\n"}},
       from_file},
      {"D-Bus's machine id before the system's", ":1", {{"HOME", "/h"}},
       {{"/var/lib/dbus/machine-id", "m2\n"}, {"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m2-unix-1", file}},
       from_file},
      {"the file IBUS_ADDRESS_FILE names", ":1", {{"IBUS_ADDRESS_FILE", "/f"}, {"HOME", "/h"}}, {{"/f", file}},
       from_file},
      {"no daemon's file", ":1", {{"HOME", "/h"}}, {{"/etc/machine-id", "m1\n"}}, ""},
      {"another display's file only", ":2", {{"HOME", "/h"}},
       {{"/etc/machine-id", "m1\n"}, {"/h/.config/ibus/bus/m1-unix-1", file}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    const auto read = [&](const std::filesystem::path& path) -> std::optional<std::string> {
      const auto found = c.files.find(path.string());
      if (found == c.files.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(ibus_address(c.display, env, read), c.want);
  }
}

// The program's own question to a daemon of the test's own (its address in
// the environment, as the session gives it): answered while it runs; not
// while it is stopped, also where the question must first connect to it,
// which a stopped daemon takes no part in; answered again once it goes on;
// and where no daemon listens, nothing is waited for. The stopped daemon
// is let go once the question is over, or after 10 s: a question that
// waited for it ends with its answer then.
TEST(InputMethodPing, ADaemonStoppedGivesNoAnswerAndOneGoingOnDoes) {
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  ::setenv("IBUS_ADDRESS", ibus.address().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("IBUS_ADDRESS"); }
  } unset;
  const auto asked_while_stopped = [&](InputMethodPing& ping) {
    std::promise<void> asked;
    ibus.hold();
    auto going_on = std::async(std::launch::async, [&ibus, done = asked.get_future()] {
      (void)done.wait_for(10s);
      ibus.let_go();
    });
    const bool answered = ping.answers(200ms);
    asked.set_value();
    going_on.wait();
    return answered;
  };
  {
    InputMethodPing not_connected_yet("");
    EXPECT_FALSE(asked_while_stopped(not_connected_yet)) << "the connection waited for the stopped daemon";
    EXPECT_TRUE(not_connected_yet.answers(5s));
  }
  InputMethodPing ping("");
  EXPECT_TRUE(ping.answers(5s));
  EXPECT_FALSE(asked_while_stopped(ping)) << "the question waited for the stopped daemon";
  EXPECT_TRUE(ping.answers(5s)) << "going on";
  ::setenv("IBUS_ADDRESS", "unix:path=/nonexistent/ibus", 1);
  EXPECT_TRUE(ping.answers(200ms)) << "no daemon";
}

}  // namespace
}  // namespace keyhook::x11
