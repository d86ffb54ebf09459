// The pages of the panels whose openers are not in the program yet (the
// voice capsule, the toast), each in a WebKit window of the GTK shell
// labelled as the program will label it, serving the built front end: the
// capsule draws the state its back end sends, the toast what it shows
// without its plug-in. A screenshot of each is kept as a test artefact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/eventually.h"
// After the program's headers, whose names X11's macros (None, Status)
// would clash with.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/screenshot.h"
#include "support/wm_windows.h"
#include "support/gtk_pages.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;

struct PanelPage {
  const char* label;
  const char* title;
  const char* route;
  int width;
  int height;
  const char* state;  // the "voice:state" sent to it until it shows something; none when empty
  const char* artefact;
};

// The capsule asks the user to pick one of two snippets it heard.
const PanelPage kPages[] = {
    {"voice", "Voice", "#/voice", 460, 120,
     R"({"state":"pick","transcript":"send my address","pills":[{"fileKey":"f1","description":"Home address"},)"
     R"({"fileKey":"f2","description":"Office address"}],"canRetry":true,"level":0})",
     "voice"},
    {"toast", "Toast", "#/toast?action=copy", 240, 80, "", "toast"},
};

TEST(PanelPagesX11, TheVoiceCapsuleAndTheToastDrawTheirPages) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // Without the accessibility bridge: it keeps what it allocates at start.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());
  app.configure(tavrel_lib::context::build_app_context());

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    for (const auto& page : kPages) {
      auto window = app.create_window({.label = page.label,
                                       .title = page.title,
                                       .url = std::string("index.html") + page.route,
                                       .width = page.width,
                                       .height = page.height,
                                       .visible = true,
                                       .decorations = true});
      if (!window) {
        failed.push_back(std::string(page.label) + ": " + window.error().text());
        continue;
      }
      ::Window shown = 0;
      // A state sent before the page listens is lost, so it is sent again
      // until the page is drawn.
      const bool drawn = tvl_x11_test::drawn_and_steady(dpy, page.title, page.width, page.height, shown, [&] {
        if (page.state[0] != '\0') app.emit_to(page.label, "voice:state", page.state);
      });
      if (!drawn) failed.push_back(std::string(page.label) + ": never drawn");
      if (shown != 0 &&
          !tvl_x11_test::save_screenshot(dpy, shown, TVL_ARTIFACT_DIR "/panel-" + std::string(page.artefact) + ".png")) {
        failed.push_back(std::string(page.label) + ": no screenshot");
      }
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
