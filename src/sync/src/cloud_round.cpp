#include "tavrel_lib/sync/cloud_round.h"

#include "tavrel_lib/sync/sync_events.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_runtime/task_gate.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/report.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/sync_store.h"

namespace tavrel_lib::sync {
namespace {

constexpr std::string_view kCloudRoundTarget = "tavrel_lib::sync::tvlcloud_events";
constexpr std::string_view kSignIn = "Sign in to TVL Cloud first";

using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;
using Report = tvl_models::CloudSyncReport;

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// now - stamp, held within a signed 64-bit integer.
std::int64_t elapsed_since(std::int64_t now, std::int64_t stamp) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (stamp < 0 && now > kMax + stamp) return kMax;
  if (stamp > 0 && now < kMin + stamp) return kMin;
  return now - stamp;
}

void emit_config_changed(shell::App& app) {
  nlohmann::ordered_json payload;
  payload["scope"] = "cloud";
  payload["keys"] = nlohmann::ordered_json::array({"cloudLastSyncAt"});
  app.emit("config:changed", payload.dump());
}

CloudResult<void> from_db(const tvl_db::DbResult<void>& done) {
  if (!done) return std::unexpected(CloudError::from(done.error()));
  return {};
}

// Personal sync must be on for a direction that moves personal snippets,
// and no other back end beside it.
CloudResult<tvl_models::Config> personal_settings(tvl_db::Settings& settings, std::string_view refused) {
  auto config = settings.get_config();
  if (!config) return std::unexpected(CloudError::network("Database error: " + config.error().text()));
  if (!config->cloud_personal_sync_active()) return std::unexpected(CloudError::forbidden(std::string(refused)));
  if (auto clash = tvl_cloud::personal::guard_personal_byo(*config); !clash) return std::unexpected(clash.error());
  return std::move(*config);
}

// A pass that rewrote the library: its expansions follow it and its tree
// writes, which are not flushed on their own, reach the disk.
CloudResult<void> settle(const tvl_sync::SyncStore& db, bool changed) {
  if (changed) {
    if (auto rebuilt = db.library().reset_triggers(); !rebuilt)
      return std::unexpected(CloudError::from(rebuilt.error()));
  }
  return from_db(db.flush());
}

// The pushes of one direction: every pending snippet with the deletions,
// clean-ups, groups and orders, or one snippet alone (its fork mark taken
// off first, nothing else).
CloudResult<Report> push(const tvl_cloud::personal::SyncContext& ctx, tvl_sync::SyncLock& lock,
                         const std::optional<std::string>& only) {
  if (only && tvl_db::SharedGroups::is_shared_key(*only)) {
    return std::unexpected(CloudError::forbidden("Shared snippets are read-only on this device."));
  }
  const auto held = lock.hold();
  if (auto config =
          personal_settings(ctx.db.settings(), "Turn on Sync my snippets before uploading.");
      !config) {
    return std::unexpected(config.error());
  }
  if (auto registered = tvl_cloud::TvlCloudClient::register_device(ctx.db.settings(), ctx.endpoint);
      !registered) {
    return std::unexpected(registered.error());
  }
  auto client = tvl_cloud::client_from_config(ctx.db.settings(), ctx.endpoint);
  if (!client) return std::unexpected(client.error());
  tvl_cloud::personal::PullReport parts;
  bool changed = false;
  auto body = [&]() -> CloudResult<void> {
    if (!only) {
      if (auto done = tvl_cloud::personal::push_tombstones(ctx, *client, parts); !done) return done;
    }
    auto stripped = tvl_cloud::personal::strip_legacy_fork_marks(ctx.db);
    if (!stripped) return std::unexpected(stripped.error());
    changed = changed || *stripped;
    if (!only) {
      auto collapsed = tvl_cloud::personal::collapse_same_fingerprint_clones(ctx.db);
      if (!collapsed) return std::unexpected(collapsed.error());
      changed = changed || *collapsed;
    }
    if (auto done = tvl_cloud::personal::push_personal_gists(ctx, *client, parts, only); !done) return done;
    if (!only) {
      if (auto done = tvl_cloud::personal::push_personal_groups(ctx, *client); !done) return done;
      if (auto done = tvl_cloud::personal::push_personal_orders(ctx, *client); !done) return done;
    }
    return {};
  };
  auto done = body();
  if (auto settled = settle(ctx.db, changed); !settled && done) done = settled;
  if (!done) return std::unexpected(done.error());
  return tvl_cloud::personal::personal_report("push", std::move(parts));
}

// One snippet from its cloud copy. Only a snippet in step with its last
// sync is overwritten: one edited here since would lose the edit, so it is
// reported as a conflict and left as it is.
CloudResult<Report> pull_one(const tvl_cloud::personal::SyncContext& ctx, tvl_sync::SyncLock& lock,
                             const std::string& key) {
  if (tvl_db::SharedGroups::is_shared_key(key)) {
    return std::unexpected(CloudError::forbidden("Shared snippets are updated with Sync now, not per-snippet pull."));
  }
  const auto held = lock.hold();
  if (auto config = personal_settings(ctx.db.settings(),
                                      "Turn on Sync my snippets before pulling a snippet.");
      !config) {
    return std::unexpected(config.error());
  }
  auto client = tvl_cloud::client_from_config(ctx.db.settings(), ctx.endpoint);
  if (!client) return std::unexpected(client.error());
  auto detail = client->get_personal_gist(key);
  if (!detail) return std::unexpected(detail.error());
  auto remote = tvl_cloud::personal::canonical_from_detail(*detail);
  if (!remote) return std::unexpected(remote.error());

  auto local = ctx.db.library().get_snippet_raw(key);
  if (!local) return std::unexpected(CloudError::from(local.error()));
  if (*local) {
    auto files = tvl_cloud::personal::collect_files(ctx.db, **local);
    if (!files) return std::unexpected(files.error());
    const auto here = tvl_cloud::personal::gist_sync_checksum(**local, *files);
    auto state = ctx.db.personal_sync().get_personal_gist_state(key);
    if (!state) return std::unexpected(CloudError::from(state.error()));
    const bool edited = !*state || (*state)->checksum != here;
    if (edited && here != *remote) {
      orvane_utils::log::warn(kCloudRoundTarget, "[TVLCloud] pull of {} refused: edited here since the last sync", key);
      tvl_cloud::personal::PullReport parts;
      parts.stats.failed = 1;
      parts.failures.push_back({key, std::string(kPullSnippetConflict)});
      return tvl_cloud::personal::personal_report("pull", std::move(parts));
    }
  }
  const tvl_models::PersonalGistState state{.snippet_id = key,
                                            .cloud_version = detail->current_version,
                                            .checksum = *remote,
                                            .remote_checksum = detail->checksum.value_or("")};
  auto written = tvl_cloud::personal::write_remote_copy(ctx.db, key, *detail, state, false);
  if (auto settled = settle(ctx.db, true); !settled && written) written = settled;
  if (!written) return std::unexpected(written.error());
  tvl_cloud::personal::PullReport parts;
  parts.stats.updated = 1;
  parts.changes.push_back({key, "updated"});
  return tvl_cloud::personal::personal_report("pull", std::move(parts));
}

}  // namespace

CloudDirection CloudDirection::of(tray::SyncDirection direction) {
  switch (direction) {
    case tray::SyncDirection::Push: return push();
    case tray::SyncDirection::Pull: return pull();
    case tray::SyncDirection::Full: return full();
  }
  return full();
}

tvl_models::CloudSyncReport skipped_report(std::string_view source, std::string_view reason,
                                           std::int64_t now_seconds) {
  auto report = Report::skipped(std::string(reason), now_seconds);
  report.source = std::string(source);
  return report;
}

void attach_failure_details(tvl_models::CloudSyncReport& report) {
  for (const auto& failure : report.failures) {
    orvane_utils::log::warn(kCloudRoundTarget, "[TVLCloud] snippet {} failed: {}", failure.snippet_key, failure.error);
  }
  const auto summary = tvl_sync::summarize_failures(report.failures);
  if (!summary.empty()) report.message += "; " + summary;
}

std::optional<std::string> stamp_last_sync(tvl_db::Settings& settings, std::int64_t now_ms) {
  // The sync's own bookkeeping, not a change of the library.
  const tvl_sync::debounce::OwnWrites own;
  auto stored = settings.update_config([now_ms](tvl_models::Config& c) { c.cloud_last_sync_at = now_ms; });
  if (!stored) return stored.error().text();
  return std::nullopt;
}

CloudRounds::CloudRounds(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
                         std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint, Options options)
    : app_(app),
      lock_(std::move(lock)),
      endpoint_(std::move(endpoint)),
      options_(std::move(options)),
      spawned_(std::make_shared<tvl_runtime::TaskGate>()) {
  // The application may go before its runtime's queue is through, and the
  // rounds with its managed state.
  app_.on_teardown([spawned = spawned_] { spawned->close(); });
}

CloudRounds::~CloudRounds() { spawned_->close(); }

std::int64_t CloudRounds::now_ms() const {
  return millis_since_epoch(options_.now ? options_.now() : std::chrono::system_clock::now());
}

Report CloudRounds::skipped(std::string_view source, std::string_view reason) const {
  return skipped_report(source, reason, now_ms() / 1000);
}

void CloudRounds::stamp(tvl_db::Settings& settings) const {
  if (auto failed = stamp_last_sync(settings, now_ms())) {
    orvane_utils::log::warn(kCloudRoundTarget, "[TVLCloud] failed to stamp cloud_last_sync_at: {}", *failed);
  }
}

CloudRoundResult CloudRounds::trigger_cloud_sync(const tvl_sync::SyncStore& db,
                                                 std::string_view source, bool force) const {
  const auto config = db.settings().get_config();
  if (!config) return std::unexpected(config.error().text());
  if (!config->cloud_token_present()) {
    if (force) return std::unexpected(std::string(kSignIn));
    return skipped(source, "TVL Cloud not signed in");
  }
  if (!force) {
    if (tray::cloud_sync_busy::depth().load() != 0) {
      orvane_utils::log::debug(kCloudRoundTarget, "[TVLCloud] skip {} : already busy", source);
      return skipped(source, "TVL Cloud sync already running");
    }
    if (config->cloud_last_sync_at && elapsed_since(now_ms(), *config->cloud_last_sync_at) < kCloudCooldownMs) {
      orvane_utils::log::debug(kCloudRoundTarget, "[TVLCloud] skip {} : cooldown", source);
      return skipped(source, "TVL Cloud sync cooldown");
    }
  }
  const tray::cloud_sync_busy::Bracket busy(app_, std::string(source));
  auto round = tvl_cloud::personal::run_sync({db, *endpoint_, app_.runtime()}, *lock_, false);
  if (!round) {
    const auto text = round.error().text();
    emit_sync_error(app_, source, text);
    return std::unexpected(text);
  }
  auto report = std::move(*round);
  report.source = std::string(source);
  attach_failure_details(report);
  stamp(db.settings());
  {
    const tvl_sync::debounce::OwnWrites own;
    const tvl_models::SyncLogDetails details{.created = static_cast<std::uint32_t>(report.stats.created),
                                             .updated = static_cast<std::uint32_t>(report.stats.updated),
                                             .deleted = static_cast<std::uint32_t>(report.stats.deleted),
                                             .failed = static_cast<std::uint32_t>(report.stats.failed),
                                             .conflicts = {}};
    if (auto added = db.sync_logs().add_sync_log("sync", report.success ? "success" : "error",
                                                 "[TVL Cloud] " + report.message, details);
        !added) {
      orvane_utils::log::error(kCloudRoundTarget, "[TVLCloud] Failed to add sync log: {}", added.error().text());
    }
  }
  if (report.success) {
    app_.emit("auto-sync-completed", report.serialize());
    emit_config_changed(app_);
  } else {
    emit_sync_error(app_, source, report.message);
  }
  orvane_utils::log::info(kCloudRoundTarget,
                          "[TVLCloud] {} completed: created={} updated={} deleted={} failed={}",
                          source, report.stats.created, report.stats.updated, report.stats.deleted,
                          report.stats.failed);
  return report;
}

void CloudRounds::spawn_cloud_sync(std::string source, bool force) const {
  auto store = app_.state<tvl_sync::SyncStore>();
  if (!store) return;
  app_.runtime().spawn([this, spawned = spawned_, store = **store, source = std::move(source), force] {
    const auto entry = spawned->enter();
    if (!entry) return;
    if (auto done = trigger_cloud_sync(store, source, force); !done) {
      orvane_utils::log::warn(kCloudRoundTarget, "[TVLCloud] {} sync failed: {}", source, done.error());
    }
  });
}

CloudRoundResult CloudRounds::run_cloud_sync(const tvl_sync::SyncStore& db,
                                             const CloudDirection& direction,
                                             std::string_view source) const {
  const auto config = db.settings().get_config();
  if (!config) return std::unexpected(config.error().text());
  if (!config->cloud_token_present()) return std::unexpected(std::string(kSignIn));
  const tvl_cloud::personal::SyncContext ctx{db, *endpoint_, app_.runtime()};
  CloudResult<Report> round;
  switch (direction.kind) {
    case CloudDirection::Kind::Full: round = tvl_cloud::personal::run_sync(ctx, *lock_, false); break;
    case CloudDirection::Kind::Pull:
      round = tvl_cloud::personal::run_sync(ctx, *lock_, true);
      if (round) round->action = "pull";
      break;
    case CloudDirection::Kind::Push: round = push(ctx, *lock_, std::nullopt); break;
    case CloudDirection::Kind::PushSnippet: round = push(ctx, *lock_, direction.snippet_key); break;
    case CloudDirection::Kind::PullSnippet: round = pull_one(ctx, *lock_, direction.snippet_key); break;
  }
  if (!round) return std::unexpected(round.error().text());
  auto report = std::move(*round);
  report.source = std::string(source);
  attach_failure_details(report);
  if (report.success) {
    stamp(db.settings());
    emit_config_changed(app_);
  }
  return report;
}

namespace {

std::expected<std::shared_ptr<CloudRounds>, std::string> rounds_of(shell::App& app) {
  auto rounds = app.state<CloudRounds>();
  if (!rounds) return std::unexpected(std::string("TVL Cloud sync is not available yet"));
  return *rounds;
}

}  // namespace

CloudRoundResult trigger_cloud_sync(shell::App& app, std::string_view source, bool force) {
  auto rounds = rounds_of(app);
  if (!rounds) return std::unexpected(rounds.error());
  auto store = app.state<tvl_sync::SyncStore>();
  if (!store) return std::unexpected(store.error().text());
  return (*rounds)->trigger_cloud_sync(**store, source, force);
}

void spawn_cloud_sync(shell::App& app, std::string source, bool force) {
  if (auto rounds = rounds_of(app)) (*rounds)->spawn_cloud_sync(std::move(source), force);
}

CloudRoundResult run_cloud_sync(shell::App& app, const CloudDirection& direction, std::string_view source) {
  auto rounds = rounds_of(app);
  if (!rounds) return std::unexpected(rounds.error());
  auto store = app.state<tvl_sync::SyncStore>();
  if (!store) return std::unexpected(store.error().text());
  return (*rounds)->run_cloud_sync(**store, direction, source);
}

}  // namespace tavrel_lib::sync
