#include "tavrel_lib/tray/sync_busy.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_models/cloud_events.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::tray::cloud_sync_busy {
namespace {

constexpr std::string_view kSyncBusyTarget = "tavrel_lib::cloud_sync_busy";

}  // namespace

std::atomic<std::uint32_t>& depth() {
  static std::atomic<std::uint32_t> runs{0};
  return runs;
}

Bracket::Bracket(shell::App& app, std::string source) : app_(app), source_(std::move(source)) {
  const auto before = depth().fetch_add(1);
  app_.emit("cloud-sync-started", tvl_models::json::write_text(tvl_models::CloudSyncStarted{.source = source_}));
  if (before == 0) {
    if (auto refreshed = menu::refresh_tray_for_sync_busy(app_); !refreshed) {
      orvane_utils::log::error(kSyncBusyTarget, "[CloudSync] refresh tray on sync begin: {}", refreshed.error());
    }
  }
}

Bracket::~Bracket() {
  auto current = depth().load();
  // Never below 0, even if a bracket was closed twice elsewhere.
  while (current != 0 && !depth().compare_exchange_weak(current, current - 1)) {
  }
  if (current == 0) {
    orvane_utils::log::warn(kSyncBusyTarget, "[CloudSync] cloud_sync_end underflow, ignoring");
    return;
  }
  app_.emit("cloud-sync-finished", "null");
  if (current == 1) {
    if (auto refreshed = menu::refresh_tray_for_sync_busy(app_); !refreshed) {
      orvane_utils::log::error(kSyncBusyTarget, "[CloudSync] refresh tray on sync end: {}", refreshed.error());
    }
  }
}

}  // namespace tavrel_lib::tray::cloud_sync_busy
