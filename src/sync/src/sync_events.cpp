#include "tavrel_lib/sync/sync_events.h"

#include <fmt/format.h>

#include "shell/app.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::sync {

void emit_sync_completed(shell::App& app, const tvl_models::CloudSyncReport& report) {
  app.emit("auto-sync-completed", report.serialize());
}

void emit_clipboard_history_restored(shell::App& app) { app.emit("clipboard:history-restored", "null"); }

void emit_sync_error(shell::App& app, std::string_view source, std::string_view message) {
  app.emit("auto-sync-error", fmt::format(R"({{"message":{},"source":{}}})", tvl_models::json::write_text(std::string(message)),
                                          tvl_models::json::write_text(std::string(source))));
}

}  // namespace tavrel_lib::sync
