#pragma once

// Log retention: the log folder loses every log file (a name whose
// extension is exactly "log") that nobody has written for longer than a
// maximum age, once at start-up and then every ten minutes until the
// program stops it. The file the log sink holds open is never removed,
// however old: the lines written after would go into a file no one can
// find.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tavrel_lib::logs::retention {

inline constexpr std::chrono::seconds kMaxAge{1800};
inline constexpr std::chrono::seconds kInterval{600};

// One pass over `dir` itself (sub-folders are not visited): removes each
// log file whose modification time (of the file a symbolic link points at)
// lies strictly before `now - max_age`; a link is removed, not its target.
// Logs "[LogRetention] Removed stale log: <quoted path>" per removal and
// "[LogRetention] Removed <n> stale log(s) from <quoted dir>" when any was
// removed. Returns how many were removed; never fails: an unlistable folder
// gives 0, an entry that cannot be read or removed is passed over.
std::uint32_t cleanup_dir(const std::filesystem::path& dir, std::chrono::nanoseconds max_age,
                          std::chrono::system_clock::time_point now);
std::uint32_t cleanup_dir(const std::filesystem::path& dir, std::chrono::nanoseconds max_age);

// The thread that, after each `interval`, runs a pass over every folder of
// `dirs` in order, until the object goes: its destruction wakes the thread
// and joins it (waiting for a pass in progress). A thread that cannot be
// made is logged and the passes do not happen.
class PeriodicCleanup {
 public:
  PeriodicCleanup(std::vector<std::filesystem::path> dirs, std::chrono::nanoseconds max_age,
                  std::chrono::nanoseconds interval);
  ~PeriodicCleanup();
  PeriodicCleanup(const PeriodicCleanup&) = delete;
  PeriodicCleanup& operator=(const PeriodicCleanup&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The start-up step: a pass over `log_dir` with `kMaxAge` on the calling
// thread, then the periodic passes every `kInterval` for as long as the
// answer lives.
std::unique_ptr<PeriodicCleanup> start_log_retention(const std::filesystem::path& log_dir);

}  // namespace tavrel_lib::logs::retention
