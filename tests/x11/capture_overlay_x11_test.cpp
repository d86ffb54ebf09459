// The capture overlay's page in a WebKit window of the GTK shell, labelled
// as the program labels the capture window and serving the built front end
// under the program's own policy: a monitor image stored as ".lz4" (its
// size, the RGBA length, one LZ4 block) is announced as the back end
// announces it, read through the file plug-in, expanded off the page's
// thread and painted. The pixels on the screen are compared with the
// picture, and a screenshot is kept as a test artefact.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"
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

// Large enough that the overlay's tools and hint leave most of the picture
// in view.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
  int r, g, b;
};

// Four quadrants of their own colour, so that a picture shifted, flipped or
// cut shows on the screen; the last rows are a gradient, so the block holds
// literals as well as the long matches of the plain areas.
Rgb picture_pixel(int x, int y) {
  if (y >= kHeight - 8) return {x % 256, (255 - x % 256), (x * 37) % 256};
  const bool right = x >= kWidth / 2;
  if (y < kHeight / 2) return right ? Rgb{20, 160, 60} : Rgb{200, 30, 90};
  return right ? Rgb{240, 200, 20} : Rgb{30, 60, 220};
}

// The monitor image as the back end stores a capture: width, height and the
// RGBA length as unsigned 32-bit little-endian numbers, then one block from
// LZ4_compress_default.
std::string lz4_capture() {
  std::vector<char> rgba;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgb p = picture_pixel(x, y);
      rgba.insert(rgba.end(), {static_cast<char>(p.r), static_cast<char>(p.g),
                               static_cast<char>(p.b), static_cast<char>(255)});
    }
  }
  std::vector<char> block(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(rgba.size()))));
  const int packed = LZ4_compress_default(rgba.data(), block.data(), static_cast<int>(rgba.size()),
                                          static_cast<int>(block.size()));
  if (packed <= 0) return {};
  std::string file;
  for (const auto n : {static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(kHeight),
                       static_cast<std::uint32_t>(rgba.size())}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  file.append(block.data(), static_cast<std::size_t>(packed));
  return file;
}

// The points compared: inside each quadrant and along the gradient, away
// from the edges between areas and from the overlay's own tools (the mode
// bar at the top, the hint above the bottom).
std::vector<std::pair<int, int>> sample_points() {
  std::vector<std::pair<int, int>> points;
  for (const int x : {40, 200, 300, 340, 440, 600}) {
    for (const int y : {100, 200, 280, 330, 440, kHeight - 4}) points.emplace_back(x, y);
  }
  return points;
}

bool close_to(unsigned long shown, Rgb want) {
  const auto near = [](unsigned long value, int expected) {
    const int got = static_cast<int>(value & 0xff);
    return got >= expected - 2 && got <= expected + 2;
  };
  return near(shown >> 16, want.r) && near(shown >> 8, want.g) && near(shown, want.b);
}

// The commands the overlay asks before it shows its tools, answered as the
// back end answers them: no GIF recording waiting, the capture settings'
// defaults. Every other command has no body here, which the page takes as
// "not available yet".
shell::CommandResult overlay_commands(const shell::Invocation& call) {
  if (call.command == "get_and_clear_pending_gif_open") return std::string("false");
  if (call.command == "get_capture_config") return std::string("{}");
  return std::unexpected("command " + call.command + " is not implemented yet");
}

// The built front end without the worker's script: a request for it is
// answered with the index page, as for any path the table does not hold.
class WithoutWorkerScript : public shell::AssetProvider {
 public:
  explicit WithoutWorkerScript(std::shared_ptr<const shell::AssetProvider> assets)
      : assets_(std::move(assets)) {}
  std::optional<std::string> lookup(std::string_view key) const override {
    if (hidden(key)) return std::nullopt;
    return assets_->lookup(key);
  }
  std::vector<std::string> keys() const override {
    auto keys = assets_->keys();
    std::erase_if(keys, [](const std::string& key) { return hidden(key); });
    return keys;
  }

 private:
  static bool hidden(std::string_view key) { return key.starts_with("/assets/lz4Worker"); }
  std::shared_ptr<const shell::AssetProvider> assets_;
};

struct Serving {
  const char* name;
  // Replaces the program's worker directive; empty keeps the policy as it is.
  const char* worker_src;
  bool without_worker_script;
  // Whether the page says that its worker did not start.
  bool on_page;
};

void PrintTo(const Serving& serving, std::ostream* out) {
  *out << serving.name;
}

class CaptureOverlayX11 : public ::testing::TestWithParam<Serving> {};

// As the program serves it the picture comes through the worker; when the
// worker cannot start (a policy refusing workers, a script that does not
// load) it is expanded on the page instead, and that is said once in the
// log rather than failing every capture.
INSTANTIATE_TEST_SUITE_P(Servings, CaptureOverlayX11,
                         ::testing::Values(Serving{"program", "", false, false},
                                           Serving{"workers_refused", "worker-src 'none'", false,
                                                   true},
                                           Serving{"worker_script_missing", "", true, true}),
                         [](const ::testing::TestParamInfo<Serving>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST_P(CaptureOverlayX11, AnLz4MonitorImageIsPaintedAsStored) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const Serving serving = GetParam();
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  tvl_testing::TempDir dir;
  auto context = tavrel_lib::context::build_app_context();
  context.path_variables = tavrel_lib::context::path_variables(dir / "data", dir / "tmp");
  if (serving.without_worker_script)
    context.assets = std::make_shared<WithoutWorkerScript>(context.assets);
  if (serving.worker_src[0] != '\0') {
    const std::string directive = "worker-src 'self' blob:";
    auto& csp = context.content_security_policy;
    const auto at = csp.find(directive);
    ASSERT_NE(at, std::string::npos) << csp;
    csp.replace(at, directive.size(), serving.worker_src);
  }
  std::filesystem::create_directories(dir / "tmp");
  const auto image = dir / "tmp" / "capture-background-1.lz4";
  const std::string bytes = lz4_capture();
  ASSERT_FALSE(bytes.empty());
  std::ofstream(image, std::ios::binary) << bytes;

  // Without the accessibility bridge: it keeps what it allocates at start.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value()) << backend.error().text();
  shell::App app(std::move(*backend), tvl_runtime::global());
  app.configure(std::move(context));
  app.set_command_handler(shell::CommandHandler(overlay_commands));

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    auto window = app.create_window({.label = "capture",
                                     .title = "Capture",
                                     .url = "index.html#/capture",
                                     .width = kWidth,
                                     .height = kHeight,
                                     .visible = true,
                                     .decorations = false});
    ::Window shown = 0;
    if (!window) {
      failed.push_back(window.error().text());
    } else {
      // The overlay draws its tools once it has asked its first commands;
      // only then is there a canvas to paint the monitor image on.
      const bool ready = tvl_x11_test::drawn_and_steady(dpy, "Capture", kWidth, kHeight, shown);
      if (!ready) failed.emplace_back("the overlay never drew its tools");
      app.emit_when_listened("capture", "capture-background-ready",
                             nlohmann::json{{"path", image.string()},
                                            {"format", "lz4"},
                                            {"temp", true},
                                            {"width", kWidth},
                                            {"height", kHeight},
                                            {"scale", 1}}
                                 .dump());
      const auto points = sample_points();
      std::vector<std::string> wrong;
      const bool painted = eventually(
          [&] {
            if (log.contains("Failed to load background")) return true;
            const auto now = tvl_x11_test::window_pixels(dpy, shown, 0, 0, kWidth, kHeight);
            if (now.empty()) return false;
            wrong.clear();
            for (const auto& [x, y] : points) {
              const unsigned long got = now[static_cast<std::size_t>(y * kWidth + x)];
              if (!close_to(got, picture_pixel(x, y)))
                wrong.push_back(fmt::format("({},{}) {:06x}", x, y, got));
            }
            return wrong.empty();
          },
          60s);
      if (!painted || !wrong.empty()) {
        failed.push_back("the picture was not painted; wrong pixels: " +
                         fmt::format("{}", fmt::join(wrong, ", ")));
      }
      if (shown != 0 &&
          !tvl_x11_test::save_screenshot(
              dpy, shown, TVL_ARTIFACT_DIR "/capture-lz4-" + std::string(serving.name) + ".png")) {
        failed.emplace_back("no screenshot");
      }
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  // What the page said of the picture: nothing when its worker expanded it.
  std::vector<std::string> said;
  for (const auto& line : log.messages("webview:capture")) {
    if (line.find("[Capture]") != std::string::npos) said.push_back(line);
  }
  if (serving.on_page) {
    ASSERT_EQ(said.size(), 1U) << fmt::format("{}", fmt::join(said, "\n"));
    EXPECT_TRUE(said[0].starts_with(
        "[orvane-log] [Capture] the LZ4 worker did not start, captures expand on the page:"))
        << said[0];
  } else {
    EXPECT_EQ(said, std::vector<std::string>{});
  }
}

}  // namespace
