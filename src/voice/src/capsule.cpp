#include "tavrel_lib/voice/capsule.h"

#include <algorithm>
#include <chrono>

#include "orvane_utils/log.h"
#include "orvane_utils/thread_name.h"
#include "shell/app.h"
#include "shell/window.h"

namespace tavrel_lib::voice {
namespace {

constexpr std::string_view kWindowTarget = "tavrel_lib::voice::window";
constexpr std::string_view kLabel = "voice";
constexpr double kAboveBottom = 150;
constexpr std::chrono::milliseconds kSecondReplay{400};

}  // namespace

CapsuleSize capsule_size(std::size_t pills) {
  if (pills == 0) return {};
  return {.width = 220, .height = 132 + 30 * static_cast<int>(std::min<std::size_t>(pills, 4)) + 24};
}

windows::Position capsule_position(const std::optional<windows::DisplayBounds>& display, CapsuleSize size) {
  if (!display) return windows::kFallbackPosition;
  const auto& [X, Y, W, H] = display->bounds;
  const double width = size.width;
  const double height = size.height;
  double x = X + (W - width) / 2;
  if (x + width > X + W) x = std::max(X, X + W - width);
  double y = Y + H - height - kAboveBottom;
  if (y + height > Y + H) y = std::max(Y, Y + H - height);
  return {std::max(X, x), std::max(Y, y)};
}

Capsule::Capsule(shell::App& app, std::function<void()> replay) : app_(app), replay_(std::move(replay)) {}

Capsule::~Capsule() { finish_creation(); }

void Capsule::finish_creation() {
  std::lock_guard lock(thread_mutex_);
  if (creation_.joinable()) creation_.join();
}

std::shared_ptr<shell::Window> Capsule::window() const {
  auto found = app_.window(kLabel);
  return found ? *found : nullptr;
}

bool Capsule::exists() const { return window() != nullptr; }

void Capsule::apply_flags(shell::Window& window) const { window.set_ignore_cursor_events(!interactive_.load()); }

void Capsule::place(const std::shared_ptr<shell::Window>& window, bool show_after) const {
  const CapsuleSize size = capsule_size(pills_.load());
  window->set_size(size.width, size.height);
  const windows::Position at = capsule_position(windows::monitor_at_cursor(app_), size);
  windows::set_window_position(app_, window, show_after, at.x, at.y);
}

void Capsule::show() {
  shown_.store(true);
  if (const auto w = window()) {
    apply_flags(*w);
    place(w, true);
    if (replay_) replay_();
    return;
  }
  spawn_creation();
}

void Capsule::hide() {
  shown_.store(false);
  interactive_.store(false);
  pills_.store(0);
  if (const auto w = window()) {
    apply_flags(*w);
    w->hide();
  }
}

void Capsule::set_interactive(bool interactive) {
  interactive_.store(interactive);
  if (const auto w = window()) apply_flags(*w);
}

void Capsule::set_pill_rows(std::size_t pills) {
  pills_.store(pills);
  if (const auto w = window()) place(w, true);
}

void Capsule::ensure() {
  if (!exists()) spawn_creation();
}

void Capsule::spawn_creation() {
  bool idle = false;
  if (!creating_.compare_exchange_strong(idle, true)) return;
  std::lock_guard lock(thread_mutex_);
  if (creation_.joinable()) creation_.join();
  try {
    creation_ = std::thread([this] {
      orvane_utils::name_this_thread("tvl-voice-window");
      create();
      creating_.store(false);
      // A show that came while the window was being made is not lost.
      if (const auto w = window(); w && shown_.load()) {
        apply_flags(*w);
        place(w, true);
        if (replay_) replay_();
        // A page still loading misses the first replay: once more.
        std::this_thread::sleep_for(kSecondReplay);
        if (shown_.load() && replay_) replay_();
      }
    });
  } catch (const std::system_error& e) {
    creating_.store(false);
    orvane_utils::log::error(kWindowTarget, "[voice] create capsule failed: voice window: {}", e.what());
  }
}

void Capsule::create() {
  if (exists()) return;
  const CapsuleSize size = capsule_size(0);
  auto made = app_.create_window({.label = std::string(kLabel),
                                  .title = "Voice",
                                  .url = "/#/voice",
                                  .width = size.width,
                                  .height = size.height,
                                  .visible = false,
                                  .resizable = false,
                                  .decorations = false,
                                  .always_on_top = true,
                                  .transparent = true,
                                  .skip_taskbar = true,
                                  .non_activating = true,
                                  .sticky = true});
  if (!made) {
    orvane_utils::log::error(kWindowTarget, "[voice] create capsule failed: voice window: {}", made.error().text());
    return;
  }
  apply_flags(**made);
  const bool show = shown_.load();
  if (show) {
    place(*made, true);
  } else {
    (*made)->hide();
  }
  orvane_utils::log::info(kWindowTarget, "[voice] capsule window created show={}", show);
}

}  // namespace tavrel_lib::voice
