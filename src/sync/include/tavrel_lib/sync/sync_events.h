#pragma once

// The events that announce a finished sync run to every window. Neither
// can fail the run that sends it. Safe from any thread.

#include <string_view>

#include "tvl_models/sync_results.h"

namespace shell {
class App;
}

namespace tavrel_lib::sync {

// "auto-sync-completed" with the report.
void emit_sync_completed(shell::App& app, const tvl_models::CloudSyncReport& report);
// "clipboard:history-restored" with `null`: the library and its clipboard
// history were replaced.
void emit_clipboard_history_restored(shell::App& app);
// "auto-sync-error" with {"message","source"}.
void emit_sync_error(shell::App& app, std::string_view source, std::string_view message);

}  // namespace tavrel_lib::sync
