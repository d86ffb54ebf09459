#include "pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tvl_sync {

PagesAhead::PagesAhead(char* at, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  try {
    thread_ = std::thread([this, at, size] { run(at, size); });
  } catch (const std::system_error&) {
    // No thread: the filling thread makes its pages as it goes.
    ended_ = true;
  }
#else
  (void)at;
  (void)size;
  ended_ = true;
#endif
}

PagesAhead::~PagesAhead() { stop(); }

void PagesAhead::filled(std::size_t bytes) {
  // Both in one order with the thread's own (sequentially consistent), so
  // that either it sees these bytes or this sees it waiting.
  filled_.store(bytes);
  // Woken only once the filling is a step nearer than when it waited.
  if (waiting_.load() && made_.load(std::memory_order_acquire) < bytes + kLead - kStep) {
    { const std::lock_guard lock(mutex_); }
    moved_.notify_one();
  }
}

void PagesAhead::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  moved_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PagesAhead::run(char* at, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Whole pages only: the system is asked for pages, not parts of them.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t begin = (from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (from + size) & ~(page - 1);
  for (std::uintptr_t next = begin; next < end;) {
    const std::size_t done = next - begin;
    if (done >= filled_.load() + kLead) {
      std::unique_lock lock(mutex_);
      waiting_.store(true);
      moved_.wait(lock, [&] { return stopped_.load() || done < filled_.load() + kLead; });
      waiting_.store(false);
    }
    if (stopped_.load()) break;
    const std::size_t n = std::min<std::uintptr_t>(kStep, end - next);
    // Refused (an older system, no memory left): the filling thread
    // makes the rest as it goes, or fails there as it would have.
    if (::madvise(reinterpret_cast<void*>(next), n, MADV_POPULATE_WRITE) != 0) break;
    next += n;
    made_.store(next - begin, std::memory_order_release);
  }
#else
  (void)at;
  (void)size;
#endif
  ended_.store(true, std::memory_order_release);
}

}  // namespace tvl_sync
