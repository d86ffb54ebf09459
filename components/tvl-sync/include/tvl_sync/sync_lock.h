#pragma once

// The one lock every run that writes the library holds from its start to
// its end: WebDAV, gist, cloud and auto-sync runs alike, so that two runs
// never interleave their writes on one database (nor decide the cursors by
// whichever finished last). A second run waits for the first. The busy
// count of the tray excludes nothing; this does. One is made at start-up
// and handed to every run.

#include <mutex>

namespace tvl_sync {

class SyncLock {
 public:
  SyncLock() = default;
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

  // Waits for the run in progress, if any, then holds the lock until the
  // answer is dropped.
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  // Holds the lock only when no run is in progress; the answer owns
  // nothing otherwise.
  [[nodiscard]] std::unique_lock<std::mutex> try_hold() { return std::unique_lock(mutex_, std::try_to_lock); }

 private:
  std::mutex mutex_;
};

}  // namespace tvl_sync
