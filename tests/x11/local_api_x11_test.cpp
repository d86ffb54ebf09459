// The local HTTP API switched on and off from the main window's page, as
// the settings page does it: the program on an X display, a page of a
// development server standing in for the front end, and the API asked
// over loopback in between.
#include <gtest/gtest.h>

#include "tvl_testing/loopback_server.h"
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

// Saves the settings with the API on, asks the test what the API answers,
// saves them with it off, and asks again; each step is logged.
// The search window and the capture overlay, built ahead at start-up, load
// the same page on routes of their own; the steps run in the main window
// only, whose address has no route.
std::string page(std::uint16_t port) {
  return R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[page] " + text });
if (location.hash === "" || location.hash === "#/") (async () => {
  try {
    while (!(await T.invoke("get_setup_status")).backendReady) await new Promise((r) => setTimeout(r, 100));
    const config = await T.invoke("get_config");
    config.localApiEnabled = true;
    config.localApiPort = )HTML" +
         std::to_string(port) + R"HTML(;
    await T.invoke("set_config", { config });
    await say("on " + (await (await fetch("/groups")).text()));
    config.localApiEnabled = false;
    await T.invoke("set_config", { config });
    await say("off " + (await (await fetch("/groups")).text()));
  } catch (e) {
    await say("failed " + e);
  }
})();
</script></body></html>)HTML";
}

TEST(LocalApiOnDisplay, TheSettingsPageTurnsTheApiOnAndOff) {
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "runtime");
  std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
  const std::uint16_t port = tvl_testing::free_loopback_port();

  tvl_testing::LoopbackServer dev;
  dev.server().Get("/index.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(port), "text/html");
  });
  // What curl gets from the API at this moment.
  dev.server().Get("/groups", [&](const httplib::Request&, httplib::Response& res) {
    const auto out = dir.path() / "curl.out";
    tvl_testing::ChildProcess curl({"curl", "-s", "--max-time", "10", "-w", " %{http_code}",
                                    "http://127.0.0.1:" + std::to_string(port) + "/api/groups"},
                                   {.output_file = out.string()});
    const auto code = curl.wait_for(20s);
    res.set_content(read_file(out) + " exit " + std::to_string(code.value_or(-1)), "text/plain");
  });
  ASSERT_TRUE(dev.start());

  const auto output = dir.path() / "program.out";
  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      {.env = {"HOME=" + (dir.path() / "home").string(), "XDG_DATA_HOME=" + (dir.path() / "data").string(),
               "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
               "XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string(),
               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
               "TAVREL_DEV_SERVER=" + dev.url("/")},
       .output_file = output.string()});
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (read_file(output).find("[page] off") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string out = read_file(output);
  // On: the library's groups, a JSON array, answered 200.
  const auto on = out.find("[page] on [");
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_NE(out.find("] 200 exit 0", on), std::string::npos) << out;
  EXPECT_NE(out.find("[LocalAPI] listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
  // Off: nothing listens (curl's "could not connect").
  EXPECT_NE(out.find("[page] off  000 exit 7"), std::string::npos) << out;
  EXPECT_EQ(out.find("[page] failed"), std::string::npos) << out;

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
}

}  // namespace
