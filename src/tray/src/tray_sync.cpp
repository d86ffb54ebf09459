// The tray's sync actions: one run on the active lane, bracketed as busy,
// reported to the pages and in a notification.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tvl_models/config.h"
#include "tvl_sync/error_sentence.h"
#include "tvl_sync/lane.h"
#include "tvl_sync/report.h"

namespace tavrel_lib::tray::handler {
namespace {

constexpr std::string_view kTraySyncTarget = "tavrel_lib::tray::handler";
constexpr std::string_view kSource = "tray";

using tray::SyncDirection;

struct Member {
  std::string_view start_line;  // the item's Info line
  std::string_view what;        // "full sync", "pull", "push" in the log lines
  std::string TrayTexts::*label;
};

Member member_of(SyncDirection d) {
  switch (d) {
    case SyncDirection::Full: return {"[Tray] Starting full sync...", "full sync", &TrayTexts::sync_full};
    case SyncDirection::Pull: return {"[Tray] Starting sync pull...", "pull", &TrayTexts::sync_pull};
    case SyncDirection::Push: return {"[Tray] Starting sync push...", "push", &TrayTexts::sync_push};
  }
  return {};
}

void report_sync_failure(shell::App& app, const std::string& label, const std::string& message, SyncLane lane) {
  nlohmann::ordered_json payload;
  payload["message"] = message;
  payload["source"] = kSource;
  app.emit("auto-sync-error", payload.dump());
  const auto texts = get_tray_texts(app);
  show_titled_notification(app, texts.sync + " - " + label,
                           fill_placeholder(texts.sync_failed, one_line_summary(tvl_sync::error_sentence(message, lane), 200)));
}

void notify_sync_result(shell::App& app, const tvl_models::CloudSyncReport& report, SyncLane lane) {
  const auto texts = get_tray_texts(app);
  const std::string& label = report.action == "push"   ? texts.sync_push
                             : report.action == "pull" ? texts.sync_pull
                             : report.action == "sync" ? texts.sync_full
                                                       : report.action;
  show_titled_notification(app, texts.sync + " - " + label,
                           report.success ? texts.sync_completed
                                          : fill_placeholder(texts.sync_failed,
                                                             one_line_summary(tvl_sync::error_sentence(report.message, lane), 200)));
}

void log_not_available(std::string_view action) {
  orvane_utils::log::info(kTraySyncTarget, "[Tray] {} not available yet", action);
}

}  // namespace

void handle_sync(shell::App& app, SyncDirection direction) {
  orvane_utils::log::info(kTraySyncTarget, "{}", member_of(direction).start_line);
  auto store = app.state<tvl_sync::SyncStore>();
  if (!store) return;
  app.runtime().spawn([&app, store = **store, direction] { run_sync(app, store, direction); });
}

void run_sync(shell::App& app, tvl_sync::SyncStore store, SyncDirection direction) {
  const auto m = member_of(direction);
  auto config = store.settings().get_config();
  if (!config) {
    orvane_utils::log::error(kTraySyncTarget, "[Tray] Failed to read config for {}: {}", m.what, config.error().text());
    return;
  }
  const auto make_lanes = tray::slots_of(app)->sync_lanes;
  const auto lanes = make_lanes ? make_lanes() : nullptr;
  // No lanes yet still tell a lane that is not set up from one not made.
  const auto choice = (lanes ? *lanes : tvl_sync::Lanes{}).lane_for(*config);
  const auto& traits = tvl_sync::lane_traits(choice.id);
  // Replacing the library with the back-up, or the back-up with the
  // library, loses whatever the other side had: the user says so first.
  if (traits.replaces_whole && direction != SyncDirection::Full) {
    const auto texts = get_tray_texts(app);
    const auto questions = get_confirm_texts(app);
    const std::string& question = direction == SyncDirection::Pull ? questions.webdav_pull : questions.webdav_push;
    if (!app.dialogs().confirm(texts.*m.label, question)) {
      orvane_utils::log::info(kTraySyncTarget, "[Tray] {} {} cancelled", traits.name, m.what);
      return;
    }
  }
  const cloud_sync_busy::Bracket busy(app, std::string(kSource));
  const auto texts = get_tray_texts(app);
  const std::string label = texts.*m.label;
  if (choice.id == SyncLane::None) {
    orvane_utils::log::warn(kTraySyncTarget, "[Tray] {}", texts.sync_not_configured);
    report_sync_failure(app, label, texts.sync_not_configured, choice.id);
    return;
  }
  if (!choice.lane) return log_not_available(fmt::format("{} {}", traits.name, m.what));
  auto run = tray::run_on(*choice.lane, store, direction, kSource);
  if (!run) {
    orvane_utils::log::error(kTraySyncTarget, "[Tray] {} {} failed: {}", traits.name, m.what, run.error());
    return report_sync_failure(app, label, run.error(), choice.id);
  }
  // Whatever the lane wrote there, the report is the tray's run.
  run->report.source = std::string(kSource);
  const auto text = run->report.serialize();
  orvane_utils::log::info(kTraySyncTarget, "[Tray] {} {} completed: {}", traits.name, m.what, text);
  if (run->conflict()) {
    // A full sync's conflict, or a pull's that would empty the library:
    // a failure and a finished run, with no notification of its own.
    report_sync_failure(app, label, texts.webdav_conflict, choice.id);
    app.emit("auto-sync-completed", text);
    return;
  }
  // A restore replaced the clipboard history too: its windows reload.
  if (run->replaced_library) app.emit("clipboard:history-restored", "null");
  app.emit("auto-sync-completed", text);
  notify_sync_result(app, run->report, choice.id);
}

std::string one_line_summary(std::string_view text, std::size_t max) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string_view trimmed = orvane_utils::text::trim(line);
  if (trimmed.empty()) return "Unknown error";
  if (orvane_utils::text::char_count(trimmed) <= max) return std::string(trimmed);
  // Cut after `max` whole characters: skip continuation bytes.
  std::size_t at = 0;
  for (std::size_t chars = 0; at < trimmed.size() && chars < max; ++chars) {
    ++at;
    while (at < trimmed.size() && (static_cast<unsigned char>(trimmed[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(trimmed.substr(0, at)) + "...";
}

void emit_cloud_config_changed(shell::App& app) {
  nlohmann::ordered_json payload;
  payload["scope"] = "cloud";
  payload["keys"] = nlohmann::ordered_json::array({"cloudToken"});
  app.emit("config:changed", payload.dump());
}

}  // namespace tavrel_lib::tray::handler
