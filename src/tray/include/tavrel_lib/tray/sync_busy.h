#pragma once

// The count of cloud sync runs in progress. Each run holds a bracket from
// its start to its end; the first to open and the last to close have the
// tray show and drop the busy state. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <string>

namespace shell {
class App;
}

namespace tavrel_lib::tray::cloud_sync_busy {

// The runs in progress; 0 when idle.
std::atomic<std::uint32_t>& depth();

// One run's bracket: raises the depth and emits "cloud-sync-started" with
// `{"source":…}`; its destruction lowers the depth and emits
// "cloud-sync-finished" with `null`, also when the run failed or its task
// was dropped. The tray is refreshed when the depth leaves or returns to 0.
// The count only drives the events and the tray; it keeps no two runs
// apart (that is `tvl_sync::SyncLock`, which runs hold inside it).
class Bracket {
 public:
  Bracket(shell::App& app, std::string source);
  ~Bracket();
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  shell::App& app_;
  const std::string source_;
};

}  // namespace tavrel_lib::tray::cloud_sync_busy
