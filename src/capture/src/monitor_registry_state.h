#pragma once

// What one monitor registry keeps between calls.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "tavrel_lib/capture/monitor_registry.h"

namespace tavrel_lib::capture::scap_wrapper {

inline constexpr std::string_view kTarget = "tavrel_lib::scap_wrapper";

struct MonitorRegistry::State {
  struct ThreadList {
    std::vector<pixgrab::Monitor> monitors;
    std::chrono::steady_clock::time_point stored;
  };
  struct ThreadHeight {
    std::int32_t height = 0;
    std::chrono::steady_clock::time_point stored;
  };
  struct Background {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void run_background(std::function<void()> work);
  void join_all();

  Options options;
  // Each thread's own list and height: a capture thread asks many times a
  // second and must not wait on another thread's enumeration.
  std::mutex caches_mutex;
  std::map<std::thread::id, ThreadList> lists;
  std::map<std::thread::id, ThreadHeight> heights;

  std::mutex refresh_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::atomic<bool> refresh_in_progress{false};
  std::atomic<std::uint64_t> last_no_hit_warn_ms{0};

  // Monitors whose region capture failed in this capture session.
  std::mutex region_mutex;
  std::set<std::uint32_t> region_failed;
  std::atomic<bool> region_warned{false};

  std::mutex threads_mutex;
  std::vector<Background> threads;
};

}  // namespace tavrel_lib::capture::scap_wrapper
