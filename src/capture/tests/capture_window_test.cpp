// The capture overlay on the headless shell, over two in-memory monitors:
// what its page is told and in which order, where the window is, which
// file is written, the follow switch to the other monitor, and the focus
// given back when the capture ends.
#include "tavrel_lib/capture/capture_window.h"

#include <gtest/gtest.h>

#include <atomic>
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
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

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
    ports.capture = [this](const pixgrab::Monitor& m) {
      ++captures;
      return registry.capture_monitor(m);
    };
    ports.captures_dir = [this] { return basic::ensure_captures_dir(dir / "captures"); };
    ports.restore_focus = [this](std::uint32_t pid) { restored.push_back(pid); };
    ports.protect_content = [this](std::uint64_t id, bool on) { screens->set_content_protected(id, on); };
    ports.register_escape = [this]() -> std::expected<void, std::string> {
      escapes.emplace_back("register");
      if (refuse_escape) return std::unexpected(std::string("same keys as Esc"));
      return {};
    };
    ports.unregister_escape = [this] { escapes.emplace_back("unregister"); };
    overlay = std::make_shared<CaptureOverlay>(app, state, focus, std::move(ports));
    // The overlay's page, loaded, listens for these.
    for (const auto event : {"capture-session-reset", "capture-background-ready", "capture-reset"}) {
      app.page_listens(kCaptureLabel, event);
    }
    // The first writer's outcome; a follow switch's writer comes after.
    overlay->on_writer_done([this](WriteOutcome outcome) {
      if (!told_outcome.exchange(true)) outcomes.set_value(outcome);
    });
    loop = std::jthread([this] { app.run(); });
  }
  ~Overlay() override {
    overlay->stop();
    app.exit(0);
    loop.join();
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
  std::vector<std::uint32_t> restored;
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

  // Closing gives the focus back and leaves one timer, however often.
  front = focus::ActiveWindow{.name = "tavrel", .pid = static_cast<std::int32_t>(::getpid())};
  for (int i = 0; i < 10; ++i) overlay->close_capture_window(std::nullopt);
  settle();
  EXPECT_FALSE(state->capture_active());
  EXPECT_FALSE(shown->is_visible());
  EXPECT_EQ(shown->geometry().x, kParkedAt);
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
  EXPECT_EQ(escapes, std::vector<std::string>{});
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
  EXPECT_EQ(escapes, (std::vector<std::string>{"register", "register", "unregister", "unregister"}));

  refuse_escape = true;
  start_capture();
  overlay->show_capture_window();
  settle();
  EXPECT_TRUE(window()->is_visible());
  EXPECT_EQ(log.count("[Capture] Failed to register ESC hotkey: same keys as Esc"), 2u);
}

}  // namespace
}  // namespace tavrel_lib::capture::window
