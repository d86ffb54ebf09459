// The fill-in form of the program itself on an X display: a user types the
// abbreviation of a snippet with three fill-in fields into a GTK text
// window; the running tavrel opens its form page, the user fills it in with
// the keyboard as a person does (typing, Tab to the next field, Enter), and
// the expansion in the text window carries the three values. A screenshot
// of the filled form is kept as a test artefact.
#include <gtest/gtest.h>
// clang-format off
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include <X11/Xatom.h>
#include "support/wm_windows.h"
#include "support/screenshot.h"
// clang-format on
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

TEST(FillInProgramX11, TypedSnippetOpensTheFormAndTheExpansionCarriesItsValues) {
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  {
    auto store = tvl_x11_test::open_snippet_store_with(
        dir / "data" / "com.tavrel" / "db",
        {{"fq3", "dear %filltext&name=who%, %filltext&name=what% on %filltext&name=when%."}});
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->flush());
  }

  // The program's own front end, built into it: no development server.
  const auto output = dir / "program.out";
  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      {.env = {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
       .output_file = output.string()});
  const auto program_says = [&](const std::string& text) {
    return eventually([&] { return read_file(output).find(text) != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(program_says("[Listener] About to call keyhook::listen")) << read_file(output);
  // The user starts typing once the program is up: its main window, shown
  // at start, would otherwise come over the text window and take the keys.
  ASSERT_TRUE(program_says("[webview:main] [orvane-log] [Setup] Backend ready")) << read_file(output);

  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();
  tvl_x11_test::Keyboard keyboard;
  keyboard.type(" fq3", 67ms);

  // The form is on screen with its first field focused, and its window has
  // the keyboard.
  ASSERT_TRUE(program_says("[FillIn] Form shown:"))
      << "the text window shows \"" << window.text() << "\"\n" << window.output() << read_file(output);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window form = 0;
  ASSERT_TRUE(eventually([&] {
    form = tvl_x11_test::find_window(dpy, "Fill in the snippet");
    return form != 0 && tvl_x11_test::viewable(dpy, form) && tvl_x11_test::has_focus(dpy, form);
  }, 30s)) << read_file(output);

  keyboard.type("ann", 67ms);
  keyboard.tap(XK_Tab);
  keyboard.type("cake", 67ms);
  keyboard.tap(XK_Tab);
  keyboard.type("friday", 67ms);
  // The preview follows what was typed: wait for the page to draw it before
  // keeping the picture.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(tvl_x11_test::save_screenshot(dpy, form, TVL_ARTIFACT_DIR "/fillin-form.png"));
  keyboard.tap(XK_Return);

  const std::string expected = " dear ann, cake on friday.";
  EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 30s))
      << window.text() << "\n" << read_file(output);
  EXPECT_TRUE(eventually([&] { return !tvl_x11_test::viewable(dpy, form); }, 10s));
  XCloseDisplay(dpy);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
}

}  // namespace
