#pragma once

// The background auto-sync: once the library has been quiet for the
// configured window, one full sync on the lane the settings name (the gist
// lane of the code-host account, or the WebDAV back-up), reported in the
// sync history and to the windows, then the same window again before the
// next pass. It never runs the product's cloud round.
//
// The task runs on the application's runtime as a chain of one-second
// ticks; a round on the blocking pool, inside the busy bracket "auto" and
// under the program's one sync lock, so it waits for a run of the pages or
// the tray instead of writing the library beside it. A restart ends the
// task through a generation number every tick compares (the retry after
// unreadable settings included), so the old task is gone within a tick
// instead of living on beside the new one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "tavrel_lib/sync/task_instances.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/lane.h"
#include "tvl_sync/report.h"
#include "tvl_sync/webdav_sync.h"

namespace shell {
class App;
}
namespace tvl_models {
struct Config;
}
namespace tvl_runtime {
class Runtime;
}
namespace tvl_sync {
class SyncLock;
}
namespace tvl_sync::debounce {
class DataChangeClock;
}
namespace tavrel_lib::service {
class Service;
}

namespace tavrel_lib::sync::auto_sync {

// Whether a task is alive, and a stop asked of it; the status command reads
// `running`. Made once at start-up.
struct AutoSyncStatus {
  std::atomic<bool> running{false};
  std::atomic<bool> stop_requested{false};
};

// The lane of a pass: the sync core's `AutoSyncBackend`, named in the log
// lines by its `to_string` ("Cloud" for the gist lane, as they always have).
using tvl_sync::AutoSyncBackend;

// The lane the settings choose (`tvl_sync::backend::select_sync_lane`) when
// the task runs it (its traits' `background`): the gist lane when
// `accountType` names a host whose token is set (even empty); else WebDAV
// when it is switched on with its address, user name and password set
// (empty counts); else none.
std::optional<AutoSyncBackend> choose_backend(const tvl_models::Config& config);

// Both the quiet window and the interval between passes: `autoSyncSecond`
// when at least 6, else 5.
std::int32_t effective_window(std::int32_t configured);

// What a pass does with the data-change clock: sync now, or wait `ticks`
// and look again (at most 30, so a changed setting counts within half a
// minute), logging the wait only when `logged`.
struct DebounceStep {
  bool sync = false;
  std::uint64_t remaining = 0;
  std::uint64_t ticks = 0;
  bool logged = false;
};
DebounceStep debounce_step(std::uint64_t elapsed, std::int32_t window);

struct Options {
  // The task's unit of waiting: the start pause is 3 ticks, the retry after
  // unreadable settings 30, a second of the window or the interval one.
  std::chrono::milliseconds tick{1000};
  // The WebDAV lane's: where a download keeps the library it replaces.
  tvl_sync::WebDavSyncOptions webdav;
  // The gist lane's.
  tvl_sync::GistSyncOptions gist;
  // The lanes the task chooses among; none: the gist and WebDAV lanes made
  // from the two above, under the task's sync lock, the WebDAV runs leaving
  // the history to the task.
  std::shared_ptr<const tvl_sync::Lanes> lanes;
};

// The task and its restart over one store, one status, the program's
// data-change clock and its one sync lock.
class AutoSync : public std::enable_shared_from_this<AutoSync> {
 public:
  AutoSync(shell::App& app, tvl_sync::SyncStore store, std::shared_ptr<AutoSyncStatus> status,
           std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock, std::shared_ptr<tvl_sync::SyncLock> lock,
           Options options = {});
  ~AutoSync();
  AutoSync(const AutoSync&) = delete;
  AutoSync& operator=(const AutoSync&) = delete;

  // Starts the task when the settings switch auto-sync on with a lane and
  // no task runs; otherwise logs why not. Withdraws a stop asked before.
  void start();
  // Starts the task only when none runs and the settings now allow one,
  // quietly otherwise: the settings a task reads at its next pass changed.
  void follow_settings();
  // Ends the running task (within about a tick; a round in progress is
  // finished, not cut) and starts a new one from the current settings,
  // with its own start pause and no conflict remembered. Waits at most two
  // seconds for the old task; one still in its round then ends after it,
  // and the new task's round waits for it on the sync lock.
  void restart();
  // Ends the task and waits for a round in progress (bounded). At exit;
  // nothing after.
  void stop();

 private:
  struct Task;
  friend struct Task;

  void start_locked();

  shell::App& app_;
  const tvl_sync::SyncStore store_;
  std::shared_ptr<AutoSyncStatus> status_;
  std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock_;
  std::shared_ptr<tvl_sync::SyncLock> lock_;
  Options options_;
  std::shared_ptr<const tvl_sync::Lanes> lanes_;
  tvl_runtime::Runtime& runtime_;
  TaskInstances tasks_;
  // Start, restart and stop one at a time.
  std::mutex control_mutex_;
};

// The auto-sync as a service: its start makes the `AutoSync` over the
// application's `AutoSyncStatus` (one it registers when there is none),
// the data-change clock, the sync lock and sync's view of the store found
// in the managed state (it fails without any of them; start-up's
// `service::manage_store` makes the view), registers it for the restart
// command and starts
// the task; a saved settings record that changes the switch, the window or
// what chooses the lane restarts it (off the saving thread); its stop ends
// the task. Safety back-ups of the WebDAV lane go to the data folder.
std::shared_ptr<service::Service> make_auto_sync_service(Options options = {});

}  // namespace tavrel_lib::sync::auto_sync
