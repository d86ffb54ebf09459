// The capture overlay on the headless shell, over two in-memory monitors:
// what its page is told and in which order, where the window is, which
// file is written, the follow switch to the other monitor, and the focus
// given back when the capture ends.
#include "tavrel_lib/capture/capture_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "pixgrab/headless_screens.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tvl_testing/eventually.h"
#include "pasteboard/pasteboard.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/main_loop.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::capture::window {
namespace {

using namespace std::chrono_literals;

struct Overlay : ::testing::Test {
  Overlay() {
    screens->set_monitors({{.id = 1, .name = "left", .width = 800, .height = 600, .is_primary = true},
                           {.id = 2, .name = "right", .x = 800, .width = 640, .height = 480}});
    screens->set_pointer({100, 100});
    OverlayPorts ports;
    ports.target_monitor = [this] { return basic::resolve_target_monitor(registry); };
    ports.logical = scap_wrapper::MonitorRegistry::get_monitor_logical_info;
    ports.capture = [this](const pixgrab::Monitor& m) -> std::expected<pixgrab::Image, std::string> {
      ++captures;
      auto image = registry.capture_monitor(m);
      if (!image || wider == 0) return image;
      // A monitor whose image is not its size in pixels.
      return pixgrab::Image{.width = image->width + wider, .height = image->height,
                            .rgba = std::vector<std::uint8_t>(std::size_t{image->width + wider} * image->height * 4)};
    };
    ports.monitor_by_id = [this](std::optional<std::uint32_t> id, std::int32_t x, std::int32_t y) {
      asked_monitor = id;
      return registry.capture_monitor_by_id(id, x, y);
    };
    ports.copy_image = [this](const basic::BackgroundImage& image) -> std::expected<void, std::string> {
      const std::lock_guard lock(copied_mutex);
      copied.push_back(image);
      return {};
    };
    ports.add_history_item = [this](const tvl_models::ClipboardItem& item) -> std::expected<void, std::string> {
      const std::lock_guard lock(copied_mutex);
      history.push_back(item);
      return {};
    };
    ports.captures_dir = [this] { return basic::ensure_captures_dir(dir / "captures"); };
    ports.restore_focus = [this](std::uint32_t pid) { restored.push_back(pid); };
    ports.protect_content = [this](std::uint64_t id, bool on) { screens->set_content_protected(id, on); };
    ports.register_escape = [this]() -> std::expected<void, std::string> {
      {
        const std::lock_guard lock(escapes_mutex);
        escapes.emplace_back("register");
      }
      if (refuse_escape) return std::unexpected(std::string("same keys as Esc"));
      return {};
    };
    ports.unregister_escape = [this] {
      const std::lock_guard lock(escapes_mutex);
      escapes.emplace_back("unregister");
    };
    overlay = std::make_shared<CaptureOverlay>(app, state, focus, std::move(ports));
    // The overlay's page, loaded, listens for these.
    for (const auto event : {"capture-session-reset", "capture-background-ready", "capture-reset"}) {
      app.page_listens(kCaptureLabel, event);
    }
    // The first writer's outcome; a follow switch's writer comes after.
    overlay->on_writer_done([this](WriteOutcome outcome) {
      if (!told_outcome.exchange(true)) outcomes.set_value(outcome);
    });
    loop = tvl_testing::run_main_loop(app);
  }
  ~Overlay() override {
    overlay->stop();
    app.exit(0);
    loop.join();
  }

  std::vector<std::string> escapes_made() {
    const std::lock_guard lock(escapes_mutex);
    return escapes;
  }
  std::shared_ptr<shell::HeadlessWindow> window() {
    auto found = app.window(kCaptureLabel);
    return found ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*found) : nullptr;
  }
  // The overlay's page's events, as JSON, of the names given.
  std::vector<nlohmann::json> events(std::initializer_list<std::string_view> names) {
    std::vector<nlohmann::json> out;
    for (const auto& e : window()->events()) {
      for (const auto name : names) {
        if (e.event == name) out.push_back({{"event", e.event}, {"payload", nlohmann::json::parse(e.payload)}});
      }
    }
    return out;
  }
  // Runs on the main loop and waits, so the window's queued work is done.
  void settle() { ASSERT_TRUE(app.run_on_main_thread_and_wait([] {}, 5s)); }

  // What the capture start does, in its order.
  std::uint64_t start_capture() {
    state->set_capture_active(true);
    const auto monitor = basic::resolve_target_monitor(registry);
    EXPECT_TRUE(overlay->ensure_capture_window(ports_rect(*monitor)));
    auto captured = overlay->capture_monitor_state(*monitor);
    EXPECT_TRUE(captured) << captured.error();
    state->set_capture_monitor(captured->monitor_id);
    auto token = overlay->dispatch_capture_background(std::move(*captured), std::nullopt);
    EXPECT_TRUE(token);
    return token.value_or(0);
  }
  static LogicalRect ports_rect(const pixgrab::Monitor& m) {
    return scap_wrapper::MonitorRegistry::get_monitor_logical_info(m);
  }

  tvl_testing::TempDir dir;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<pixgrab::HeadlessScreens> screens = std::make_shared<pixgrab::HeadlessScreens>();
  scap_wrapper::MonitorRegistry registry{
      screens, std::make_shared<scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); })};
  std::shared_ptr<session::CaptureState> state = std::make_shared<session::CaptureState>();
  std::optional<focus::ActiveWindow> front = focus::ActiveWindow{.name = "Notes", .pid = 512};
  std::shared_ptr<session::CaptureFocus> focus =
      std::make_shared<session::CaptureFocus>([this] { return front; });
  std::atomic<int> captures{0};
  std::atomic<std::uint32_t> wider{0};
  std::optional<std::uint32_t> asked_monitor;
  std::mutex copied_mutex;
  std::vector<basic::BackgroundImage> copied;
  std::vector<tvl_models::ClipboardItem> history;
  std::vector<std::uint32_t> restored;
  // The backup show registers from the runtime's timer.
  std::mutex escapes_mutex;
  std::vector<std::string> escapes;
  std::atomic<bool> refuse_escape{false};
  std::promise<WriteOutcome> outcomes;
  std::atomic<bool> told_outcome{false};
  std::shared_ptr<CaptureOverlay> overlay;
  std::jthread loop;
};

TEST_F(Overlay, ACaptureShowsOverItsMonitorAndATakenBackgroundIsNeverWritten) {
  overlay->show_capture_window();  // no capture yet: nothing
  EXPECT_EQ(app.window(kCaptureLabel).has_value(), false);

  focus->snapshot_capture_focus_now();
  const auto token = start_capture();
  settle();
  const auto shown = window();
  ASSERT_TRUE(shown);
  const auto& config = shown->config();
  EXPECT_TRUE(config.always_on_top && config.skip_taskbar && config.non_activating && !config.decorations);

  const auto told = events({"capture-session-reset", "capture-background-ready"});
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["payload"]["reason"], "start_capture");
  EXPECT_EQ(told[1]["payload"]["token"], token);
  EXPECT_EQ(told[1]["payload"]["width"], 800);
  EXPECT_EQ(told[1]["payload"]["monitorId"], 1);
  EXPECT_FALSE(told[1]["payload"].contains("followGeneration"));
  const std::filesystem::path raw = told[1]["payload"]["path"].get<std::string>();

  // The page takes it: the backup show puts the window up meanwhile, over
  // the session's monitor, and nothing reaches the disk.
  ASSERT_TRUE(state->take_capture_background_memory(token));
  ASSERT_TRUE(tvl_testing::eventually([&] { return shown->is_visible(); }));
  EXPECT_EQ(shown->geometry().x, 0);
  EXPECT_EQ(shown->geometry().width, 800);
  auto done = outcomes.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), WriteOutcome::Served);
  EXPECT_FALSE(std::filesystem::exists(raw));

  // A recording let the pointer through and a scrolling capture opened
  // the overlay over its region: the next capture finds it whole.
  shown->set_ignore_cursor_events(true);
  shown->set_shape(std::vector<shell::WindowGeometry>{{0, 0, 800, 100}}, std::vector<shell::WindowGeometry>{});

  // Closing gives the focus back and leaves one timer, however often.
  front = focus::ActiveWindow{.name = "tavrel", .pid = static_cast<std::int32_t>(::getpid())};
  for (int i = 0; i < 10; ++i) overlay->close_capture_window(std::nullopt);
  settle();
  EXPECT_FALSE(state->capture_active());
  EXPECT_FALSE(shown->is_visible());
  EXPECT_EQ(shown->geometry().x, kParkedAt);
  EXPECT_FALSE(shown->ignores_cursor_events());
  EXPECT_FALSE(shown->shown_shape().has_value());
  EXPECT_FALSE(shown->input_shape().has_value());
  EXPECT_EQ(restored, std::vector<std::uint32_t>(10, 512));
  EXPECT_EQ(overlay->pending_destroy_timers(), 1u);
  EXPECT_EQ(events({"capture-reset"}).size(), 10u);
  overlay->close_capture_window(false);
  EXPECT_EQ(restored.size(), 10u);
}

TEST_F(Overlay, ABackgroundNobodyTookIsWrittenRawAfterTheWait) {
  const auto token = start_capture();
  auto done = outcomes.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), WriteOutcome::RawWritten);
  const auto session = state->session();
  ASSERT_TRUE(session && session->bg_path);
  const auto read = basic::read_background_raw(basic::with_extension(*session->bg_path, ".raw"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 800u);
  EXPECT_EQ(state->current_token(), token);
}

TEST_F(Overlay, TheOverlayFollowsThePointerOnceForTwoChecks) {
  start_capture();
  settle();
  overlay->check_capture_follow_monitor();  // still on the first monitor
  EXPECT_EQ(state->follow_generation(), 0u);
  EXPECT_EQ(captures.load(), 1);

  screens->set_pointer({900, 100});
  {
    std::jthread first([&] { overlay->check_capture_follow_monitor(); });
    std::jthread second([&] { overlay->check_capture_follow_monitor(); });
  }
  settle();
  EXPECT_EQ(state->follow_generation(), 1u);
  EXPECT_EQ(captures.load(), 2);
  EXPECT_EQ(state->capture_monitor_id(), 3u);
  const auto told = events({"capture-session-reset", "capture-background-ready"});
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[2]["payload"]["reason"], "follow_monitor");
  EXPECT_EQ(told[2]["payload"]["followGeneration"], 1);
  EXPECT_EQ(told[3]["payload"]["followGeneration"], 1);
  EXPECT_EQ(told[3]["payload"]["monitorId"], 2);
  EXPECT_EQ(told[3]["payload"]["width"], 640);
  EXPECT_EQ(window()->geometry().x, 800);
  EXPECT_EQ(window()->geometry().width, 640);

  // Suspended, or the capture over: no more switches.
  state->set_follow_suspended(true);
  screens->set_pointer({100, 100});
  overlay->check_capture_follow_monitor();
  EXPECT_EQ(captures.load(), 2);
  state->set_capture_active(false);
  overlay->check_capture_follow_monitor();
  EXPECT_EQ(captures.load(), 2);
}

// A capture started again at once, before the overlay of the last one is
// put away, has no monitor yet: the start places the overlay, not a follow.
TEST_F(Overlay, ACaptureStartedAgainAtOnceIsNotFollowedBeforeItHasAMonitor) {
  start_capture();
  settle();
  state->set_capture_active(false);
  state->set_capture_active(true);
  screens->set_pointer({900, 100});
  overlay->check_capture_follow_monitor();
  EXPECT_EQ(state->follow_generation(), 0u);
  EXPECT_EQ(captures.load(), 1);
}

// A page that has not loaded yet (an overlay made for this very capture)
// still gets its background once it listens.
TEST_F(Overlay, AnOverlaysFirstPageGetsTheEventsSentBeforeItListened) {
  shell::App fresh{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  OverlayPorts ports;
  ports.target_monitor = [this] { return basic::resolve_target_monitor(registry); };
  ports.logical = scap_wrapper::MonitorRegistry::get_monitor_logical_info;
  ports.capture = [this](const pixgrab::Monitor& m) { return registry.capture_monitor(m); };
  ports.captures_dir = [this] { return basic::ensure_captures_dir(dir / "captures"); };
  const auto made = std::make_shared<CaptureOverlay>(fresh, state, focus, std::move(ports));
  state->set_capture_active(true);
  const auto monitor = basic::resolve_target_monitor(registry);
  ASSERT_TRUE(made->ensure_capture_window(ports_rect(*monitor)));
  auto captured = made->capture_monitor_state(*monitor);
  ASSERT_TRUE(captured);
  const auto token = made->dispatch_capture_background(std::move(*captured), std::nullopt);
  ASSERT_TRUE(token);
  const auto page = std::dynamic_pointer_cast<shell::HeadlessWindow>(*fresh.window(kCaptureLabel));

  std::vector<std::string> names;
  for (const auto& e : page->events()) names.push_back(e.event);
  EXPECT_EQ(names, std::vector<std::string>{"capture-session-reset"});
  // The page listens as it does, its background first: the reset sent
  // before it loaded does not come after the background.
  for (const auto event : {"capture-background-ready", "capture-session-reset"}) fresh.page_listens(kCaptureLabel, event);
  const auto told = page->events();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].event, "capture-background-ready");
  EXPECT_EQ(nlohmann::json::parse(told[1].payload)["token"], *token);
  made->stop();
}

// The overlay holds the global Escape while it is up and lets it go when
// the capture is put away or ends; a refused Escape leaves the capture
// going. From its making on the overlay is left out of the screens'
// images, and showing it does not bring it back into them.
TEST_F(Overlay, HoldsEscapeWhileUpAndStaysOutOfCaptures) {
  tvl_testing::LogCapture log;
  // Made ahead at start-up: protected already, Escape left to the others.
  ASSERT_TRUE(overlay->preheat_capture_window(ports_rect(*basic::resolve_target_monitor(registry))));
  ASSERT_TRUE(window());
  const auto made = window()->native_id();
  ASSERT_TRUE(made);
  screens->set_window_image(*made, pixgrab::Image{1, 1, {1, 2, 3, 255}});
  EXPECT_EQ(screens->capture_window(*made).error(), pixgrab::kWindowNotFound);
  EXPECT_EQ(escapes_made(), std::vector<std::string>{});
  EXPECT_TRUE(events({"capture-session-reset"}).empty());

  start_capture();
  settle();
  const auto id = window()->native_id();
  ASSERT_TRUE(id);
  screens->set_window_image(*id, pixgrab::Image{1, 1, {1, 2, 3, 255}});
  EXPECT_EQ(screens->capture_window(*id).error(), pixgrab::kWindowNotFound);
  overlay->show_capture_window();
  settle();
  EXPECT_TRUE(window()->is_visible());
  EXPECT_EQ(screens->capture_window(*id).error(), pixgrab::kWindowNotFound);
  overlay->prepare_capture_window(false);
  overlay->close_capture_window(false);
  // Taken as the capture starts and as it shows (once more when the backup
  // show comes before the page's), let go as it is put away and as it ends.
  const auto held = escapes_made();
  EXPECT_GE(std::ranges::count(held, "register"), 2);
  EXPECT_EQ(std::ranges::count(held, "unregister"), 2);
  EXPECT_TRUE(std::ranges::is_sorted(held)) << "a registration after the first let-go";

  refuse_escape = true;
  start_capture();
  overlay->show_capture_window();
  settle();
  EXPECT_TRUE(window()->is_visible());
  // Each refused registration is said once, the capture going on.
  const auto refused = escapes_made().size() - held.size();
  EXPECT_GE(refused, 2u);
  EXPECT_EQ(log.count("[Capture] Failed to register ESC hotkey: same keys as Esc"), refused);
}


// A page that shows the overlay, or puts it away, before its backup show is
// due has settled it: the backup neither shows it again nor takes Escape.
TEST_F(Overlay, ABackupShowDueAfterThePageSettledTheOverlayLeavesItAsThePageDid) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown, then put away" : "put away");
    start_capture();
    if (shown) overlay->show_capture_window();
    overlay->prepare_capture_window(false);
    const auto settled = escapes_made().size();
    // Well after the backup was due, and once it has done what it does.
    std::promise<void> due;
    (void)tvl_runtime::global().after(kBackupShow * 4, [&due] { due.set_value(); });
    due.get_future().wait();
    settle();
    EXPECT_FALSE(window()->is_visible());
    EXPECT_EQ(escapes_made().size(), settled) << "the backup show took Escape again";
  }
}

// The pixel at (x, y) of monitor 1 (0xRRGGBBAA), told apart from every
// other near the corner: red is x, green y.
std::uint32_t paint(std::uint32_t x, std::uint32_t y) { return (x << 24) | (y << 16) | 0x80FFu; }

TEST_F(Overlay, AStartThatFailsLeavesNoCaptureActive) {
  tvl_testing::LogCapture log;
  screens->set_failure("the display went away");
  const auto failed = overlay->start_capture(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("the display went away"), std::string::npos) << failed.error();
  EXPECT_FALSE(state->capture_active());
  EXPECT_EQ(state->capture_monitor_id(), 0u);
  ASSERT_FALSE(escapes_made().empty());
  EXPECT_EQ(escapes_made().back(), "unregister");
  // Nothing follows the pointer for a capture that never began.
  screens->set_failure(std::nullopt);
  screens->set_pointer({900, 100});
  const int before = captures;
  overlay->check_capture_follow_monitor();
  EXPECT_EQ(captures, before);

  // A start that works is active; an image 2 px off its monitor's size is
  // taken as it is, 3 px off is said in the log.
  screens->set_pointer({100, 100});
  for (const std::uint32_t off : {2u, 3u}) {
    wider = off;
    ASSERT_TRUE(overlay->start_capture(std::nullopt));
    EXPECT_TRUE(state->capture_active());
    EXPECT_EQ(state->capture_monitor_id(), 2u);
  }
  const auto mismatches = log.with("[Capture] Image size mismatch");
  ASSERT_EQ(mismatches.size(), 1u);
  EXPECT_NE(mismatches[0].find("actual 803x600 vs expected 800x600"), std::string::npos) << mismatches[0];
}

TEST_F(Overlay, ACropComesFromTheFirstBackgroundThere) {
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) screens->set_pixel(1, x, y, paint(x, y));
  }
  const tvl_models::Region region{.x = 3, .y = 5, .width = 10, .height = 4};
  EXPECT_EQ(overlay->capture_and_crop(region).error(), "No active capture session");
  // What a crop of `region` holds: the painted pixels, as RGBA bytes.
  const auto expected = [&] {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 5; y < 9; ++y) {
      for (std::uint32_t x = 3; x < 13; ++x) {
        out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x80, 0xFF});
      }
    }
    return out;
  }();
  const auto crop_holds = [&](std::string_view form) {
    const int before = captures;
    const auto crop = overlay->capture_and_crop(region);
    ASSERT_TRUE(crop) << form << ": " << crop.error();
    EXPECT_EQ(crop->width, 10u) << form;
    EXPECT_EQ(crop->height, 4u) << form;
    const auto read = basic::read_background_lz4(crop->path);
    ASSERT_TRUE(read) << form;
    EXPECT_EQ(read->pixels, expected) << form;
    EXPECT_EQ(captures, before + (form == "a new capture" ? 1 : 0)) << form;
    std::filesystem::remove(crop->path);
  };

  tvl_testing::LogCapture log;
  ASSERT_TRUE(overlay->start_capture(std::nullopt));
  const auto session = state->session();
  ASSERT_TRUE(session && session->bg_path);
  // The files come 1.5 s later: the copy in memory first.
  crop_holds("memory");
  EXPECT_EQ(log.with("[CapturePerf] phase=crop_load_memory (disk not ready yet)").size(), 1u);
  // A painted pixel changes nothing from here on: no form is the screen now.
  screens->set_pixel(1, 3, 5, 0xFF0000FFu);
  const std::filesystem::path lz4 = *session->bg_path;
  const auto raw = basic::with_extension(lz4, ".raw");
  const auto memory = state->peek_capture_background_memory();
  ASSERT_TRUE(memory);
  const auto pixels = session::pixel_span(*memory->pixels);
  ASSERT_TRUE(basic::write_background_lz4(memory->width, memory->height, pixels, lz4));
  crop_holds("lz4");
  // A raw file beside it wins; its pixels are the ones read.
  std::vector<std::uint8_t> raw_pixels(pixels.begin(), pixels.end());
  ASSERT_TRUE(basic::write_raw_background(raw, memory->width, memory->height, raw_pixels));
  std::filesystem::remove(lz4);
  crop_holds("raw");
  // A capture without a background (the overlay alone): its monitor is
  // captured again, the one the overlay shows.
  std::filesystem::remove(raw);
  screens->set_pixel(1, 3, 5, paint(3, 5));
  ASSERT_TRUE(overlay->start_capture(true));
  EXPECT_FALSE(state->session()->bg_path);
  crop_holds("a new capture");
  EXPECT_EQ(asked_monitor, 1u);
}

TEST_F(Overlay, AQuickCopyPutsTheSelectionOnTheClipboardInAPrivateFileAndTheHistory) {
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) screens->set_pixel(1, x, y, paint(x, y));
  }
  EXPECT_EQ(overlay->quick_capture_copy({.x = 0, .y = 0, .width = 5, .height = 5}).error(), "No active capture session");
  ASSERT_TRUE(overlay->start_capture(std::nullopt));
  ASSERT_TRUE(overlay->quick_capture_copy({.x = 2, .y = 3, .width = 4, .height = 2}));
  overlay->wait_for_quick_copies();
  const std::lock_guard lock(copied_mutex);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].width, 4u);
  EXPECT_EQ(copied[0].height, 2u);
  EXPECT_EQ(copied[0].pixels[0], 2);
  EXPECT_EQ(copied[0].pixels[1], 3);
  ASSERT_EQ(history.size(), 1u);
  const auto& item = history[0];
  EXPECT_EQ(item.type, tvl_models::ClipboardItemType::kImage);
  EXPECT_EQ(item.search, "screenshot 4x2");
  EXPECT_EQ(item.x, 2);
  EXPECT_EQ(item.y, 3);
  EXPECT_EQ(item.path, item.value);
  const std::filesystem::path file = item.value;
  EXPECT_TRUE(file.filename().string().starts_with("quick_")) << file;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), {});
  const auto decoded = pasteboard::decode_png(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, copied[0].pixels);
  // The copy ends the capture.
  EXPECT_FALSE(state->session());
  EXPECT_FALSE(state->capture_active());
}

}  // namespace
}  // namespace tavrel_lib::capture::window
