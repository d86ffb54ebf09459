#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "monitor_registry_state.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::capture::scap_wrapper {

using pixgrab::Monitor;

MonitorRegistry::MonitorRegistry(std::shared_ptr<pixgrab::Screens> screens,
                                 std::shared_ptr<ScreenCapturePermission> permission, Options options)
    : screens_(std::move(screens)), permission_(std::move(permission)), state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

MonitorRegistry::~MonitorRegistry() { state_->join_all(); }

void MonitorRegistry::State::run_background(std::function<void()> work) {
  if (options.background) {
    options.background(std::move(work));
    return;
  }
  std::lock_guard lock(threads_mutex);
  // Threads that have ended are joined here, so a program that runs for
  // weeks does not keep one finished thread a minute.
  std::erase_if(threads, [](const Background& b) { return b.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads.push_back({std::jthread([work = std::move(work), done] {
                       work();
                       done->store(true);
                     }),
                     done});
}

void MonitorRegistry::State::join_all() {
  // A preheat being joined may start a refresh meanwhile: join until none
  // is left.
  for (;;) {
    std::vector<Background> running;
    {
      std::lock_guard lock(threads_mutex);
      running.swap(threads);
    }
    if (running.empty()) return;
    running.clear();
  }
}

std::expected<std::vector<Monitor>, std::string> MonitorRegistry::refresh_monitor_cache() {
  auto all = screens_->monitors();
  if (!all) return std::unexpected("Failed to get monitors: " + all.error());
  if (all->empty()) return std::unexpected(std::string("No monitors found"));
  const auto now = state_->options.steady();
  {
    std::lock_guard lock(state_->refresh_mutex);
    state_->last_refresh = now;
  }
  std::lock_guard lock(state_->caches_mutex);
  state_->lists[std::this_thread::get_id()] = {*all, now};
  return all;
}

std::expected<std::vector<Monitor>, std::string> MonitorRegistry::get_monitors_cached() {
  const auto now = state_->options.steady();
  const auto thread = std::this_thread::get_id();
  {
    std::lock_guard lock(state_->caches_mutex);
    const auto found = state_->lists.find(thread);
    if (found != state_->lists.end() && now - found->second.stored < kListFor) return found->second.monitors;
  }
  bool due = false;
  {
    std::lock_guard lock(state_->refresh_mutex);
    due = !state_->last_refresh || now - *state_->last_refresh > kRefreshAfter;
  }
  bool idle = false;
  if (due && state_->refresh_in_progress.compare_exchange_strong(idle, true)) {
    state_->run_background([this] {
      orvane_utils::log::debug(kTarget, "[pixgrab] Refreshing monitor cache in background...");
      (void)refresh_monitor_cache();
      // The background thread's own list goes with it.
      {
        std::lock_guard lock(state_->caches_mutex);
        state_->lists.erase(std::this_thread::get_id());
      }
      state_->refresh_in_progress.store(false);
    });
  }
  auto fresh = refresh_monitor_cache();
  if (fresh) return fresh;
  std::lock_guard lock(state_->caches_mutex);
  const auto found = state_->lists.find(thread);
  if (found != state_->lists.end()) return found->second.monitors;
  return fresh;
}

void MonitorRegistry::preheat_monitor_cache() {
  state_->run_background([this] {
    if (!check_screen_capture_permission()) {
      orvane_utils::log::debug(kTarget, "[pixgrab] No permission, skip monitor cache preheat");
      return;
    }
    orvane_utils::log::info(kTarget, "[pixgrab] Preheating monitor cache...");
    const auto monitors = get_monitors_cached();
    if (monitors) {
      orvane_utils::log::info(kTarget, "[pixgrab] Monitor cache preheated: {} monitors", monitors->size());
    } else {
      orvane_utils::log::warn(kTarget, "[pixgrab] Failed to preheat monitor cache: {}", monitors.error());
    }
    std::lock_guard lock(state_->caches_mutex);
    state_->lists.erase(std::this_thread::get_id());
    state_->heights.erase(std::this_thread::get_id());
  });
}

std::expected<Monitor, std::string> MonitorRegistry::get_primary_monitor() {
  const auto monitors = get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  for (const auto& m : *monitors) {
    if (m.x == 0 && m.y == 0) return m;
  }
  return monitors->front();
}

std::optional<Monitor> MonitorRegistry::find_monitor_containing(const std::vector<Monitor>& monitors, std::int32_t x,
                                                                std::int32_t y) {
  for (const auto& m : monitors) {
    // In 64 bits: a monitor at the far right of the 32-bit range must not
    // wrap round to the left.
    const std::int64_t px = x;
    const std::int64_t py = y;
    if (m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py && py < std::int64_t{m.y} + m.height) return m;
  }
  return std::nullopt;
}

std::expected<std::int32_t, std::string> MonitorRegistry::get_main_display_height() {
  const auto now = state_->options.steady();
  const auto thread = std::this_thread::get_id();
  {
    std::lock_guard lock(state_->caches_mutex);
    const auto found = state_->heights.find(thread);
    if (found != state_->heights.end() && now - found->second.stored < kHeightFor) return found->second.height;
  }
  const auto monitors = get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    orvane_utils::log::debug(kTarget, "[pixgrab] monitor[{}] id={} is_primary={} bounds=({},{},{},{})", i, m.id,
                             m.is_primary, m.x, m.y, m.width, m.height);
  }
  const Monitor* chosen = nullptr;
  for (const auto& m : *monitors) {
    if (m.is_primary) {
      chosen = &m;
      orvane_utils::log::debug(kTarget, "[pixgrab] get_main_display_height: using is_primary monitor, height={}",
                               m.height);
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& m : *monitors) {
      if (m.x == 0 && m.y == 0) {
        chosen = &m;
        orvane_utils::log::debug(kTarget, "[pixgrab] get_main_display_height: using (0,0) monitor, height={}",
                                 m.height);
        break;
      }
    }
  }
  if (chosen == nullptr) {
    chosen = &monitors->front();
    orvane_utils::log::debug(kTarget, "[pixgrab] get_main_display_height: fallback first monitor, height={}",
                             chosen->height);
  }
  const auto height = static_cast<std::int32_t>(std::min<std::uint32_t>(chosen->height, INT32_MAX));
  std::lock_guard lock(state_->caches_mutex);
  state_->heights[thread] = {height, now};
  return height;
}

std::expected<Monitor, std::string> MonitorRegistry::get_monitor_at_point(std::int32_t x, std::int32_t y) {
  const auto monitors = get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  if (auto hit = find_monitor_containing(*monitors, x, y)) return *hit;
  const auto since_epoch = state_->options.wall().time_since_epoch();
  const auto now_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()));
  std::uint64_t last = state_->last_no_hit_warn_ms.load();
  if ((now_ms > last ? now_ms - last : 0) >= static_cast<std::uint64_t>(kNoHitWarnEvery.count()) &&
      state_->last_no_hit_warn_ms.compare_exchange_strong(last, now_ms)) {
    orvane_utils::log::warn(kTarget, "[pixgrab] get_monitor_by_position: no monitor hit for ({}, {}), fallback to primary",
                            x, y);
  }
  return get_primary_monitor();
}

std::expected<Monitor, std::string> MonitorRegistry::get_monitor_or_primary(std::optional<DisplayPoint> point) {
  if (point) {
    if (auto m = get_monitor_at_point(point->x, point->y)) return m;
  }
  if (auto m = get_primary_monitor()) return m;
  const auto monitors = get_monitors_cached();
  if (!monitors) return std::unexpected(monitors.error());
  return monitors->front();
}

MonitorLogicalInfo MonitorRegistry::get_monitor_logical_info(const Monitor& m) {
  return {.x = static_cast<double>(m.x),
          .y = static_cast<double>(m.y),
          .width = static_cast<double>(m.width),
          .height = static_cast<double>(m.height),
          .scale_factor = usable_scale(m),
          .raw_x = m.x,
          .raw_y = m.y,
          .raw_width = m.width,
          .raw_height = m.height};
}

bool MonitorRegistry::check_screen_capture_permission() {
  const bool allowed = permission_->check();
  orvane_utils::log::debug(kTarget, "[pixgrab] check_screen_capture_permission: {}", allowed);
  return allowed;
}

double usable_scale(const Monitor& monitor) {
  const double s = monitor.scale_factor;
  return monitor.width > 0 && std::isfinite(s) && s > 0 ? s : 1.0;
}

}  // namespace tavrel_lib::capture::scap_wrapper
