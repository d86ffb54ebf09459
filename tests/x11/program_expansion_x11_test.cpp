// The program itself expanding on an X display: a user types abbreviations
// with XTEST into a GTK text window; the running tavrel replaces a plain
// snippet with its text and a Python snippet with what the program prints,
// and counts every expansion in its usage statistics, which a page of a
// development server reads through `get_usage_stats` as the statistics view
// does.
#include <gtest/gtest.h>
// Before X11's headers, whose macros (Success, Status) clash with it.
#include "tvl_testing/loopback_server.h"
// clang-format off
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
// clang-format on
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tavrel_lib/code/approval.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

// Reports the statistics each time their total changes.
// The search window and the capture overlay, built ahead at start-up, load
// the same page on routes of their own; the steps run in the main window
// only, whose address has no route.
constexpr char kStatsPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[page] " + text });
if (location.hash === "" || location.hash === "#/") (async () => {
  try {
    while (!(await T.invoke("get_setup_status")).backendReady) await new Promise((r) => setTimeout(r, 100));
    let last = -1;
    for (;;) {
      const stats = await T.invoke("get_usage_stats");
      if (stats.total_expansions !== last) {
        last = stats.total_expansions;
        await say("expansions " + last + " today " + stats.today_expansions);
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  } catch (e) {
    await say("failed " + e);
  }
})();
</script></body></html>)HTML";

TEST(ProgramExpansionX11, TypedAbbreviationsExpandRunPythonAndAreCounted) {
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);

  // The store the program opens, made before it starts: a plain snippet
  // and a Python one, saved on this machine (so its code may run).
  const std::string code = "print(6 * 7)";
  {
    auto store = tvl_x11_test::open_snippet_store_with(dir / "data" / "com.tavrel" / "db",
                                                       {{"sig", tvl_x11_test::kSignature}, {"pyv", code, "py"}});
    ASSERT_TRUE(store);
    for (const auto& entry : *store->get_triggers()) {
      if (entry.env() == "py") {
        ASSERT_TRUE(tavrel_lib::code::approval::approve(*store, entry.file_key(), code));
      }
    }
    ASSERT_TRUE(store->flush());
  }

  tvl_testing::LoopbackServer dev;
  dev.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kStatsPage, "text/html");
  });
  ASSERT_TRUE(dev.start());
  const auto output = dir / "program.out";
  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      {.env = {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
               // The interpreters of the machine's own packages.
               "PATH=/usr/bin:/bin",
               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
               "TAVREL_DEV_SERVER=" + dev.url("/")},
       .output_file = output.string()});
  const auto program_says = [&](const std::string& text) {
    return eventually([&] { return read_file(output).find(text) != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(program_says("[page] expansions 0 today 0")) << read_file(output);
  ASSERT_TRUE(program_says("[Listener] About to call keyhook::listen")) << read_file(output);

  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();
  tvl_x11_test::Keyboard keyboard;
  const std::pair<std::string, std::string> typed[] = {
      {"sig", tvl_x11_test::kSignature}, {"pyv", "42"}, {"sig", tvl_x11_test::kSignature}, {"pyv", "42"}};
  std::string expected;
  for (const auto& [abbr, text] : typed) {
    keyboard.type(" " + abbr, 67ms);
    expected += " " + text;
    // Generous: a loaded machine slows the window and the interpreter down,
    // not the outcome.
    ASSERT_TRUE(eventually([&] { return window.text() == expected; }, 20s))
        << window.text() << "\n" << read_file(output);
    // Detection resumes a moment after the clipboard comes back.
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(program_says("[page] expansions 4 today 4")) << read_file(output);
  EXPECT_EQ(read_file(output).find("[page] failed"), std::string::npos) << read_file(output);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
}

}  // namespace
