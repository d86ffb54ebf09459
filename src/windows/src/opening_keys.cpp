#include "tavrel_lib/windows/opening_keys.h"

namespace tavrel_lib::windows {
namespace {

// How often a wait looks whether the panel has the keyboard: the shell
// says nothing when it comes.
constexpr std::chrono::milliseconds kOpeningPoll{10};

}  // namespace

std::uint64_t OpeningKeys::begin() {
  std::lock_guard lock(mutex_);
  ready_ = false;
  changed_.notify_all();
  return ++wait_;
}

void OpeningKeys::page_ready(std::uint64_t which) {
  std::lock_guard lock(mutex_);
  if (which != wait_) return;
  ready_ = true;
  changed_.notify_all();
}

void OpeningKeys::wait(std::uint64_t which, const std::function<bool()>& has_keys, std::chrono::milliseconds limit,
                       const std::function<bool()>& gone) {
  wait_for(which, has_keys, limit, gone);
}

void OpeningKeys::wait_latest(const std::function<bool()>& has_keys, std::chrono::milliseconds limit,
                              const std::function<bool()>& gone) {
  wait_for(std::nullopt, has_keys, limit, gone);
}

void OpeningKeys::wait_for(std::optional<std::uint64_t> which, const std::function<bool()>& has_keys,
                           std::chrono::milliseconds limit, const std::function<bool()>& gone) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while ((!which || wait_ == *which) && std::chrono::steady_clock::now() < until) {
    if (ready_ && has_keys()) return;
    if (gone && gone()) return;
    changed_.wait_for(lock, kOpeningPoll);
  }
}

}  // namespace tavrel_lib::windows
