#include "streamed_checksum.h"

#include <exception>
#include <system_error>
#include <utility>

namespace tvl_sync {

StreamedChecksum::StreamedChecksum() {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: each part is hashed as it is handed over.
  }
}

StreamedChecksum::~StreamedChecksum() { stop(); }

void StreamedChecksum::part(std::string& text) {
  if (!worker_.joinable()) {
    try {
      if (!failed_) sha_.update(text);
    } catch (const std::exception&) {
      failed_ = true;
    }
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < kMostWaiting || failed_; });
  if (failed_) return;
  waiting_.push_back(std::move(text));
  if (spare_.empty()) {
    text = std::string();
  } else {
    text = std::move(spare_.back());
    spare_.pop_back();
    text.clear();
  }
  lock.unlock();
  changed_.notify_all();
}

void StreamedChecksum::ended(bool whole) { whole_ = whole; }

void StreamedChecksum::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
    if (waiting_.empty()) return;
    std::string piece = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    bool hashed = true;
    try {
      sha_.update(piece);
    } catch (const std::exception&) {
      hashed = false;
    }
    lock.lock();
    if (!hashed) {
      // The digest is lost: the writer is let go on, and `finish` says so.
      failed_ = true;
      waiting_.clear();
      changed_.notify_all();
      return;
    }
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

void StreamedChecksum::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::optional<std::string> StreamedChecksum::finish() {
  stop();
  if (failed_ || !whole_) return std::nullopt;
  try {
    return sha_.hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tvl_sync
