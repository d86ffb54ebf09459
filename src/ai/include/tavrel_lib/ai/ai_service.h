#pragma once

// The AI chat as a service: its start sweeps the image store once on the
// runtime's blocking pool (orphans and the size budget), again every day
// while the start-up switch `enablePeriodicCleanup` is on, and makes the
// chat's stop switch known to the commands; its stop turns that switch on,
// so chats in flight give up their requests and free their threads, ends
// the daily sweeps and waits for the first one.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::ai {

// Asked by every chat while it waits on a provider or runs its tools.
// Managed by the application; safe from any thread.
class ChatStop {
 public:
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  void stop() { stopping_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> stopping_{false};
};

// `data_dir`: the application data folder whose "ai-images" it sweeps;
// none: the program's own. `every`: the time between two daily sweeps.
std::shared_ptr<service::Service> make_ai_service(
    std::optional<std::filesystem::path> data_dir = std::nullopt,
    std::chrono::milliseconds every = std::chrono::hours(24));

// The program's application data folder, none when it cannot be told.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace tavrel_lib::ai
