#include "tavrel_lib/commands/sync_lane_commands.h"

#include <optional>
#include <string>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_state.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tavrel_lib/sync/sync_lanes.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_db/settings.h"
#include "tvl_sync/sync_store.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kLaneTarget = "tavrel_lib::commands::sync";
constexpr std::string_view kCloudTarget = "tavrel_lib::commands::cloud";
constexpr State<tvl_sync::SyncLock> kLaneLock{"lock"};

using Lock = std::shared_ptr<tvl_sync::SyncLock>;
using sync::SyncLanes;

// The rounds exist once the cloud's service has started; the gist and
// WebDAV lanes run without them.
std::shared_ptr<const sync::CloudRounds> rounds_of(shell::App& app) {
  auto rounds = app.state<sync::CloudRounds>();
  return rounds ? *rounds : nullptr;
}

// The lanes the settings choose among, as the pages run them: the gist
// lane's pushes and pulls answer untagged.
SyncLanes lanes_of(shell::App& app, Lock lock, const tvl_sync::WebDavSyncOptions& webdav) {
  auto lanes = sync::program_lanes(app, lock, webdav, tvl_sync::GistTags::FullOnly);
  return SyncLanes(app, std::move(lanes), std::move(lock));
}

// A command of the whole library: its "[Command]" line, then `run`.
template <typename Run>
void bind_whole(Dispatcher& d, std::string_view name, const tvl_sync::WebDavSyncOptions& webdav, Run run) {
  must(bind_blocking_command(
      d, name, CommandKind::Async,
      [name, webdav, run](shell::App* app, SyncStoreState store, Lock lock) {
        orvane_utils::log::info(kLaneTarget, "[Command] {}", name);
        return run(lanes_of(*app, std::move(lock), webdav), *store);
      },
      AppHandle{}, kSyncStore, kLaneLock));
}

// A command of one snippet: "[Command] <name>: <key>", then `run`.
template <typename Run>
void bind_snippet(Dispatcher& d, std::string_view name, const tvl_sync::WebDavSyncOptions& webdav, Run run) {
  must(bind_blocking_command(
      d, name, CommandKind::Async,
      [name, webdav, run](shell::App* app, SyncStoreState store, Lock lock, const std::string& key) {
        orvane_utils::log::info(kLaneTarget, "[Command] {}: {}", name, key);
        return run(lanes_of(*app, std::move(lock), webdav), *store, key);
      },
      AppHandle{}, kSyncStore, kLaneLock, Arg<std::string>{"snippetKey"}));
}

// Switching personal sync on needs the confirmation first, then no other
// back end, then a sign-in; switching off always passes and keeps the
// confirmation. Checked inside the settings' own change, so that what is
// judged is what is stored.
std::expected<void, std::string> set_personal_sync(shell::App& app, const tvl_sync::SyncStore& store,
                                                   bool enabled, bool confirmed) {
  orvane_utils::log::info(kCloudTarget, "[Command] set_cloud_personal_sync enabled={} confirmed={}", enabled,
                          confirmed);
  std::optional<std::string> refused;
  auto stored = store.settings().update_config([&](tvl_models::Config& c) {
    refused.reset();
    if (!enabled) {
      c.cloud_personal_sync_enabled = false;
    } else if (!confirmed) {
      refused = "Must confirm that official servers can read snippet plaintext";
    } else if (c.personal_sync_conflicts_with_byo()) {
      refused = "Turn off GitHub/Gitee/GitLab Gist or WebDAV before enabling TVL Cloud personal sync";
    } else if (!c.cloud_token_present()) {
      refused = "Sign in to TVL Cloud first";
    } else {
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    }
  });
  if (!stored) return std::unexpected(stored.error().text());
  if (refused) return std::unexpected(*refused);
  // The device follows the stored switch and never undoes it.
  std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint;
  if (auto managed = app.state<tvl_cloud::endpoint::Endpoint>()) {
    endpoint = *managed;
  } else {
    endpoint = std::make_shared<tvl_cloud::endpoint::Endpoint>(
        tvl_cloud::endpoint::Endpoint::Options{.endpoints = tvl_cloud::endpoint::Endpoints::from_build()});
  }
  if (enabled) {
    if (auto registered = tvl_cloud::TvlCloudClient::register_device(store.settings(), *endpoint); !registered) {
      orvane_utils::log::warn(kCloudTarget, "[TVLCloud] register device after enable failed: {}",
                              registered.error().text());
    }
  } else if (auto unbound = tvl_cloud::personal::unbind_current_device(store, *endpoint); !unbound) {
    orvane_utils::log::warn(kCloudTarget, "[TVLCloud] unbind device after disable failed: {}",
                            unbound.error().text());
  }
  return {};
}

}  // namespace

void bind_sync_lane_commands(Dispatcher& d, const tvl_sync::WebDavSyncOptions& webdav) {
  using tray::SyncDirection;
  using Store = tvl_sync::SyncStore;
  bind_whole(d, "sync_push", webdav, [](const SyncLanes& l, const Store& s) { return l.run_lane(s, SyncDirection::Push); });
  bind_whole(d, "sync_pull", webdav, [](const SyncLanes& l, const Store& s) { return l.run_lane(s, SyncDirection::Pull); });
  bind_whole(d, "sync_full", webdav, [](const SyncLanes& l, const Store& s) { return l.run_lane(s, SyncDirection::Full); });
  bind_whole(d, "cloud_push", webdav, [](const SyncLanes& l, const Store& s) { return l.gist_push(s); });
  bind_whole(d, "cloud_sync", webdav, [](const SyncLanes& l, const Store& s) { return l.gist_full(s); });
  bind_whole(d, "cloud_pull", webdav, [](const SyncLanes& l, const Store& s) { return l.gist_pull(s); });
  bind_snippet(d, "sync_pull_snippet", webdav,
               [](const SyncLanes& l, const Store& s, const std::string& key) { return l.pull_snippet(s, key); });
  bind_snippet(d, "sync_push_snippet", webdav,
               [](const SyncLanes& l, const Store& s, const std::string& key) { return l.push_snippet(s, key); });
  bind_snippet(d, "cloud_push_snippet", webdav,
               [](const SyncLanes& l, const Store& s, const std::string& key) { return l.gist_push_snippet(s, key); });
  bind_snippet(d, "cloud_pull_snippet", webdav,
               [](const SyncLanes& l, const Store& s, const std::string& key) { return l.gist_pull_snippet(s, key); });

  must(bind_blocking_command(
      d, "cloud_sync_now", CommandKind::Async,
      [](shell::App* app, SyncStoreState store, std::optional<bool> opportunistic) -> sync::CloudRoundResult {
        const bool guarded = opportunistic.value_or(false);
        const std::string_view source = guarded ? "tvlcloud-settings" : "tvlcloud-manual";
        orvane_utils::log::info(kCloudTarget, "[Command] cloud_sync_now source={} opportunistic={}", source, guarded);
        const auto rounds = rounds_of(*app);
        if (!rounds) return std::unexpected(std::string("TVL Cloud sync is not available yet"));
        return rounds->trigger_cloud_sync(*store, source, !guarded);
      },
      AppHandle{}, kSyncStore, OptArg<bool>{"opportunistic"}));
  must(bind_blocking_command(
      d, "set_cloud_personal_sync", CommandKind::Async,
      [](shell::App* app, SyncStoreState store, bool enabled, bool confirmed) {
        return set_personal_sync(*app, *store, enabled, confirmed);
      },
      AppHandle{}, kSyncStore, Arg<bool>{"enabled"}, Arg<bool>{"confirmed"}));
}

}  // namespace tavrel_lib::commands
