// The tray's sync actions: one run on the active lane, bracketed as busy,
// reported to the pages and in a notification.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_sync/error_sentence.h"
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

std::string_view webdav_action(SyncDirection d) {
  switch (d) {
    case SyncDirection::Full: return "smart";
    case SyncDirection::Pull: return "download";
    case SyncDirection::Push: return "upload";
  }
  return "";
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

void finished(shell::App& app, std::string_view line, const tvl_models::CloudSyncReport& report, SyncLane lane) {
  const auto text = report.serialize();
  orvane_utils::log::info(kTraySyncTarget, "{}{}", line, text);
  app.emit("auto-sync-completed", text);
  notify_sync_result(app, report, lane);
}

void log_not_available(std::string_view action) {
  orvane_utils::log::info(kTraySyncTarget, "[Tray] {} not available yet", action);
}

}  // namespace

void handle_sync(shell::App& app, SyncDirection direction) {
  orvane_utils::log::info(kTraySyncTarget, "{}", member_of(direction).start_line);
  auto db = app.state<tvl_db::Database>();
  if (!db) return;
  app.runtime().spawn([&app, db = *db, direction] { run_sync(app, db, direction); });
}

void run_sync(shell::App& app, tray::Db db, SyncDirection direction) {
  const auto m = member_of(direction);
  auto config = db->get_config();
  if (!config) {
    orvane_utils::log::error(kTraySyncTarget, "[Tray] Failed to read config for {}: {}", m.what, config.error().text());
    return;
  }
  const auto lane = tvl_sync::backend::select_sync_lane(*config);
  const auto slots = tray::slots_of(app);
  // Replacing the library with the back-up, or the back-up with the
  // library, loses whatever the other side had: the user says so first.
  if (lane == SyncLane::WebDav && direction != SyncDirection::Full) {
    const auto texts = get_tray_texts(app);
    const auto questions = get_confirm_texts(app);
    const std::string& question = direction == SyncDirection::Pull ? questions.webdav_pull : questions.webdav_push;
    if (!app.dialogs().confirm(texts.*m.label, question)) {
      orvane_utils::log::info(kTraySyncTarget, "[Tray] WebDAV {} cancelled", m.what);
      return;
    }
  }
  const cloud_sync_busy::Bracket busy(app, std::string(kSource));
  const auto texts = get_tray_texts(app);
  const std::string label = texts.*m.label;
  if (lane == SyncLane::None) {
    orvane_utils::log::warn(kTraySyncTarget, "[Tray] {}", texts.sync_not_configured);
    report_sync_failure(app, label, texts.sync_not_configured, lane);
    return;
  }
  switch (lane) {
    case SyncLane::None: return;  // told above
    case SyncLane::Cloud: {
      if (!slots->cloud_sync) return log_not_available("TVL Cloud " + std::string(m.what));
      auto report = slots->cloud_sync(app, db, direction, kSource);
      if (!report) {
        orvane_utils::log::error(kTraySyncTarget, "[Tray] TVL Cloud {} failed: {}", m.what, report.error());
        return report_sync_failure(app, label, report.error(), lane);
      }
      return finished(app, fmt::format("[Tray] TVL Cloud {} completed: ", m.what), *report, lane);
    }
    case SyncLane::WebDav: {
      if (!slots->webdav_sync) return log_not_available(fmt::format("WebDAV {}", webdav_action(direction)));
      auto outcome = slots->webdav_sync(db, direction);
      if (!outcome) {
        orvane_utils::log::error(kTraySyncTarget, "[Tray] WebDAV {} failed: {}", m.what, outcome.error());
        return report_sync_failure(app, label, outcome.error(), lane);
      }
      // A full sync's conflict, or a pull's that would empty the library.
      const bool conflict = outcome->action == "conflict";
      const auto report = tvl_sync::to_cloud_report(*outcome, kSource);
      const auto text = report.serialize();
      orvane_utils::log::info(kTraySyncTarget, "[Tray] WebDAV {} completed: {}", m.what, text);
      if (conflict) {
        report_sync_failure(app, label, texts.webdav_conflict, lane);
        app.emit("auto-sync-completed", text);
        return;
      }
      // A restore replaced the clipboard history too: its windows reload.
      if (outcome->success && outcome->action == "download") app.emit("clipboard:history-restored", "null");
      app.emit("auto-sync-completed", text);
      return notify_sync_result(app, report, lane);
    }
    case SyncLane::Gist: {
      if (!slots->gist_sync) return log_not_available("gist " + std::string(m.what));
      auto report = slots->gist_sync(db, direction);
      if (!report) {
        orvane_utils::log::error(kTraySyncTarget, "[Tray] Cloud {} failed: {}", m.what, report.error());
        return report_sync_failure(app, label, report.error(), lane);
      }
      report->source = std::string(kSource);
      return finished(app, fmt::format("[Tray] Cloud {} completed: ", m.what), *report, lane);
    }
  }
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
