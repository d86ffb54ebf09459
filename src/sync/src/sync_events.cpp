#include "tavrel_lib/sync/sync_events.h"

#include "shell/app.h"

namespace tavrel_lib::sync {

void emit_sync_completed(shell::App& app, const tvl_models::CloudSyncReport& report) {
  app.emit("auto-sync-completed", report.serialize());
}

void emit_clipboard_history_restored(shell::App& app) { app.emit("clipboard:history-restored", "null"); }

void emit_sync_error(shell::App& app, std::string_view source, std::string_view message) {
  app.emit("auto-sync-error",
           tvl_models::SyncErrorPayload{.message = std::string(message), .source = std::string(source)}.serialize());
}

}  // namespace tavrel_lib::sync
