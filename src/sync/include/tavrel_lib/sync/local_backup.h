#pragma once

// The periodic local back-up: a JSON back-up of the library and the
// clipboard history written into a folder of the user's choice every
// interval, the oldest of the series pruned, and one more on demand.
//
// The loop runs on the application's runtime as a chain of one-second
// ticks; the back-up itself on the blocking pool. A restart ends the loop
// through a generation number the ticks compare, so the old loop is gone
// within a tick instead of living on beside the new one, and a back-up on
// demand waits for a periodic one in progress (both write into one folder
// and prune it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/sync/task_instances.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_sync/sync_store.h"

namespace shell {
class App;
}
namespace tvl_runtime {
class Runtime;
}
namespace tavrel_lib::service {
class Service;
}

namespace tavrel_lib::sync::local_backup {

// Whether a loop is alive, and a stop asked of it; the status command reads
// `running`. Made once at start-up.
struct LocalBackupStatus {
  std::atomic<bool> running{false};
  std::atomic<bool> stop_requested{false};
};

// One written back-up, the answer of a back-up on demand and the payload of
// "local-backup-completed".
struct LocalBackupResult {
  bool success = false;
  std::string message;
  std::optional<std::string> path;
  std::int64_t timestamp = 0;  // Unix seconds, UTC
};

void write_json(tvl_models::json::Writer& w, const LocalBackupResult& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const LocalBackupResult*);

// {"success":…,"message":…,"path":…,"timestamp":…}, compact, in that order.
std::string to_json(const LocalBackupResult& result);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "tavrel-backup-YYYYMMDD-HHMMSS.json" of that instant, in UTC.
std::string backup_file_name(std::chrono::system_clock::time_point at);
// Whether `name` is exactly of that form: a back-up of the series. Any
// other file of the folder (a back-up the user made and named, say
// "tavrel-backup-manual.json") is never pruned.
bool is_backup_file_name(std::string_view name);

// The interval the loop waits: the setting, never under 300 seconds.
std::int32_t effective_interval(std::int32_t configured);
// The number of back-ups kept: the setting clamped to 1..500.
std::int32_t kept_count(std::int32_t configured);

// Writes one back-up into `dir` (trimmed; created with its parents) as the
// settings choose its content, read at the call, then prunes the series
// beyond `localBackupMaxCount`, oldest modification first. The file is
// owner-only (it holds the clipboard history and the settings) and
// appears whole or not at all; nothing is pruned unless it was written.
// The name and the result's time stamp are one reading of `clock`. The
// error's text when it cannot.
std::expected<LocalBackupResult, std::string> perform_backup(const tvl_sync::SyncStore& store,
                                                             std::string_view dir,
                                                             const Clock& clock);

// Removes the files of the series in `dir` beyond the newest `keep`
// (by modification time); a file that cannot be removed is logged and
// skipped; a folder that cannot be listed is left alone.
void prune(const std::filesystem::path& dir, std::int32_t keep);

struct Options {
  Clock clock = [] { return std::chrono::system_clock::now(); };
  // The loop's unit of waiting: the pause at its start is 5 ticks, the
  // retry after unreadable settings 30, the interval one tick a second.
  std::chrono::milliseconds tick{1000};
};

// The loop and the two commands around it, over one store and one status.
class LocalBackup : public std::enable_shared_from_this<LocalBackup> {
 public:
  LocalBackup(shell::App& app, tvl_sync::SyncStore store, std::shared_ptr<LocalBackupStatus> status,
              Options options = {});
  ~LocalBackup();
  LocalBackup(const LocalBackup&) = delete;
  LocalBackup& operator=(const LocalBackup&) = delete;

  // Starts the loop when the settings switch it on with a folder set and
  // no loop runs; otherwise logs why not.
  void start();
  // Ends the running loop (within about a tick; a back-up in progress is
  // finished, not cut) and starts a new one from the current settings.
  // Waits at most two seconds for the old loop; one still busy then ends
  // at its next tick all the same and never overlaps the new one's
  // back-ups.
  void restart();
  // One back-up now into the configured folder, whether or not the loop
  // is switched on; waits for a periodic back-up in progress.
  std::expected<LocalBackupResult, std::string> run_now();
  // Ends the loop and waits for it, a back-up in progress included. At
  // exit; nothing after.
  void stop();

 private:
  struct Loop;
  friend struct Loop;

  void start_locked();
  std::expected<LocalBackupResult, std::string> backup_serialised(const std::string& dir);

  shell::App& app_;
  const tvl_sync::SyncStore store_;
  std::shared_ptr<LocalBackupStatus> status_;
  Options options_;
  tvl_runtime::Runtime& runtime_;
  TaskInstances loops_;
  // Start, restart and stop one at a time.
  std::mutex control_mutex_;
  std::mutex backup_mutex_;
};

// The local back-up as a service: its start makes the `LocalBackup` over
// sync's view of the store found in the managed state (it fails without
// one) and the application's `LocalBackupStatus` (one it registers when
// there is none), registers it for the commands and starts the loop; its stop ends
// the loop. The settings page restarts it through its command, not through
// a reload.
std::shared_ptr<service::Service> make_local_backup_service(Options options = {});

}  // namespace tavrel_lib::sync::local_backup
