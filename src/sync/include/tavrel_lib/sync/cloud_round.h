#pragma once

// The rounds of sync with the product's cloud service, as the program runs
// them. Two entries:
//
// - the guarded full round (`trigger_cloud_sync`), which frames itself: the
//   sign-in checked, and unless forced, skipped while any sync run holds
//   the busy bracket or within 15 minutes of the last finished round; then
//   the busy bracket, the run, the `cloudLastSyncAt` stamp, one sync
//   history entry and "auto-sync-completed" with "config:changed", or
//   "auto-sync-error";
// - the round in a direction (`run_cloud_sync`: push, pull, full, or one
//   snippet pushed or pulled), which its callers frame: the tray and the
//   sync commands. It only stamps a successful round and announces that
//   settings change.
//
// Every round holds the program's one sync lock for its run, so it waits
// for any other run that writes the library; the busy depth only drives
// the events, the tray and the skip of an opportunistic round. Settings
// writes go through `update_config`, so a stamp never writes back a token
// that a sign-out removed meanwhile, and they are the sync's own writes,
// which stamp no data-change clock.
//
// `trigger_cloud_sync` and `run_cloud_sync` block their thread for the
// run's requests: call them from runtime workers, never the main loop.
// Safe from several threads at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/service/service.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_models/sync_results.h"

namespace shell {
class App;
}
namespace tvl_db {
class Settings;
}
namespace tvl_sync {
class SyncLock;
class SyncStore;
}
namespace tvl_cloud::endpoint {
class Endpoint;
}
namespace tvl_runtime {
class TaskGate;
}

namespace tavrel_lib::sync {

using CloudRoundResult = std::expected<tvl_models::CloudSyncReport, std::string>;

// The direction of a round in a direction, with the snippet of the two
// that move one.
struct CloudDirection {
  enum class Kind { Push, Pull, Full, PushSnippet, PullSnippet };
  Kind kind = Kind::Full;
  std::string snippet_key;

  static CloudDirection push() { return {Kind::Push, {}}; }
  static CloudDirection pull() { return {Kind::Pull, {}}; }
  static CloudDirection full() { return {Kind::Full, {}}; }
  static CloudDirection push_snippet(std::string key) { return {Kind::PushSnippet, std::move(key)}; }
  static CloudDirection pull_snippet(std::string key) { return {Kind::PullSnippet, std::move(key)}; }
  // The whole library's direction of the tray's and the pages' runs.
  static CloudDirection of(tray::SyncDirection direction);
};

// A round skipped while the time since `cloudLastSyncAt` is below this.
inline constexpr std::int64_t kCloudCooldownMs = 900'000;

// What a single-snippet pull reports, and writes nothing, for a snippet
// edited on this device since it was last in step with the cloud: the
// cloud's copy would overwrite the edit.
inline constexpr std::string_view kPullSnippetConflict =
    "edited on this device since the last sync; not overwritten, sync both sides instead";

// --- the helpers of a round ---------------------------------------------------
// A round that did not run: a success with `reason` as its message, action
// "skipped", no counts, `timestamp` `now_seconds`, `source` set.
tvl_models::CloudSyncReport skipped_report(std::string_view source, std::string_view reason,
                                           std::int64_t now_seconds);
// Logs each failure at Warn ("[TVLCloud] snippet <key> failed: <error>")
// and, when there is any, appends "; " and the summary ("First error: ",
// the first error cut to 160 characters, " (x<n>)") to the message.
void attach_failure_details(tvl_models::CloudSyncReport& report);
// Writes `now_ms` into `cloudLastSyncAt` through `update_config`; the
// store's error text on failure (nothing written then).
std::optional<std::string> stamp_last_sync(tvl_db::Settings& settings, std::int64_t now_ms);

// The program's cloud rounds: its application, its one sync lock and its
// choice of the service's address, all outliving the rounds. The rounds
// they spawn end with them or with the application's teardown, whichever
// comes first: both wait for a spawned round under way, and a round still
// queued on the runtime then does not run.
class CloudRounds {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    // The wall clock of the cooldown, the stamp and the reports; the
    // system clock when empty. A clock before 1970 counts as 0.
    Clock now;
  };

  CloudRounds(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
              std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint, Options options = {});
  ~CloudRounds();
  CloudRounds(const CloudRounds&) = delete;
  CloudRounds& operator=(const CloudRounds&) = delete;

  // The guarded full round. `force`: no busy skip, no cooldown, and no
  // sign-in is the error "Sign in to TVL Cloud first" instead of a skipped
  // report ("TVL Cloud not signed in"). Skips answer "TVL Cloud sync
  // already running" or "TVL Cloud sync cooldown". A report whose `success`
  // is false is an answer; the error is the settings' text or the run's
  // `CloudError` text.
  CloudRoundResult trigger_cloud_sync(const tvl_sync::SyncStore& store, std::string_view source,
                                      bool force) const;
  // The same as a task on the runtime; an error is only logged ("[TVLCloud]
  // <source> sync failed: <error>"). Nothing when the application manages
  // no store yet.
  void spawn_cloud_sync(std::string source, bool force) const;
  // The round in a direction, unguarded: "Sign in to TVL Cloud first"
  // without a token; a refused direction "Forbidden (403): " and its
  // reason, with nothing sent (a shared snippet, personal sync off); the
  // run's `CloudError` text. The report carries `source`.
  CloudRoundResult run_cloud_sync(const tvl_sync::SyncStore& store, const CloudDirection& direction,
                                  std::string_view source) const;
  // The program's choice of the service's address.
  const std::shared_ptr<tvl_cloud::endpoint::Endpoint>& endpoint() const { return endpoint_; }

 private:
  std::int64_t now_ms() const;
  tvl_models::CloudSyncReport skipped(std::string_view source, std::string_view reason) const;
  void stamp(tvl_db::Settings& settings) const;

  shell::App& app_;
  const std::shared_ptr<tvl_sync::SyncLock> lock_;
  const std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint_;
  const Options options_;
  // What the spawned rounds enter before they touch the rounds.
  const std::shared_ptr<tvl_runtime::TaskGate> spawned_;
};

// The rounds the program's cloud service made (managed state), and the
// three entries over them and the application's store; before that service
// started, the error "TVL Cloud sync is not available yet" (spawn: nothing).
CloudRoundResult trigger_cloud_sync(shell::App& app, std::string_view source, bool force);
void spawn_cloud_sync(shell::App& app, std::string source, bool force);
CloudRoundResult run_cloud_sync(shell::App& app, const CloudDirection& direction, std::string_view source);

// The service of the cloud rounds: its start manages the `CloudRounds`
// over the program's sync lock and one `tvl_cloud::endpoint::Endpoint` (made
// here when none is managed yet), which the program's cloud lane runs on
// from then on (`program_lanes`), has the main window's return after a
// hide spawn the "tvlcloud-main-open" round, and spawns the
// "tvlcloud-startup" round. Opportunistic rounds both.
std::shared_ptr<service::Service> make_cloud_round_service(CloudRounds::Options options = {});

}  // namespace tavrel_lib::sync
