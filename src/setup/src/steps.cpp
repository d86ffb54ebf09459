#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/setup/setup.h"
#include "trigger_follower.h"
#include "trigger_table_keeper.h"
#include "tvl_db/database.h"

namespace tavrel_lib::setup {
namespace {

constexpr std::string_view kStepsTarget = "tavrel_lib::setup";

// Runs `work` on a thread the application owns: at its teardown the thread
// is asked to stop and joined, so no start-up work outlives the parts it
// reaches (the application, the log, the hooks' subsystems) or races the
// process's own exit.
void run_owned(shell::App& app, std::function<void(std::stop_token)> work) {
  auto worker = std::make_shared<std::jthread>(std::move(work));
  app.on_teardown([worker] {
    worker->request_stop();
    worker->join();
  });
}

void log_triggers_built(const tvl_db::DbResult<tvl_db::TriggerList>& built) {
  if (built) {
    orvane_utils::log::info(kStepsTarget, "[Setup] Triggers initialized successfully");
  } else {
    orvane_utils::log::error(kStepsTarget, "[Setup] Failed to reset triggers: {}", built.error().text());
  }
}

// The first refresh, from the list start-up built; later rebuilds refresh
// through the follower.
void refresh_hotkeys_from(shell::App& app, const tvl_db::Database& db, const StartupHooks& hooks) {
  const auto triggers = db.get_triggers();
  hooks.refresh_snippet_hotkeys(app, triggers ? std::span<const tvl_db::TriggerEntry>(*triggers)
                                              : std::span<const tvl_db::TriggerEntry>());
  if (auto follower = TriggerFollower::of(app)) follower->arm();
}

}  // namespace

void init_triggers(shell::App& app, const commands::DbState& db, const StartupHooks& hooks, bool in_background) {
  // The line readers of the log know, whichever thread builds the list.
  orvane_utils::log::info(kStepsTarget, "[Setup] Initializing triggers (sync)...");
  TriggerFollower::follow(app, *db, hooks.refresh_snippet_hotkeys);
  // The table the next start matches by is kept current as the library
  // changes, not only at a close a killed run never reaches.
  if (!app.state<TriggerTableKeeper>()) {
    auto keeper = TriggerTableKeeper::follow(app.runtime(), db);
    app.manage(keeper);
    app.on_teardown([keeper] { keeper->stop(); });
  }
  if (!in_background) {
    log_triggers_built(db->reset_triggers());
    refresh_hotkeys_from(app, *db, hooks);
    return;
  }
  // Reading and walking the whole library takes long on a large one, and
  // nothing the user sees at "ready" needs it; a key typed meanwhile waits
  // for the list (the hold) instead of meeting the empty one.
  orvane_utils::log::info(kStepsTarget, "[Setup] The trigger list is built in the background; keys wait for it");
  db->hold_triggers();
  run_owned(app, [&app, db, hooks](std::stop_token stop) {
    log_triggers_built(db->build_held_triggers());
    if (stop.stop_requested()) return;
    refresh_hotkeys_from(app, *db, hooks);
  });
}

void init_keyboard(shell::App& app, const commands::DbState& db, const StartupHooks& hooks) {
  orvane_utils::log::info(kStepsTarget, "[Setup] Initializing keyboard...");
  if (hooks.attach_expansion_engine) hooks.attach_expansion_engine(app, db);
  const bool trusted = hooks.accessibility_trusted(app);
  orvane_utils::log::debug("tavrel_lib::keyboard::accessibility", "[Accessibility] is_enabled: {}", trusted);
  orvane_utils::log::info(kStepsTarget, "[Setup] Accessibility permission: {}", trusted);
  if (trusted) {
    orvane_utils::log::info(kStepsTarget, "[Setup] Starting keyboard listener...");
    hooks.start_keyboard_listener(app);
    app.emit("setup:ready", "null");
  } else {
    // The listener starts later, once the user has granted the permission.
    orvane_utils::log::info(kStepsTarget, "[Setup] No accessibility permission, notifying frontend...");
    app.emit("setup:need_permission", "null");
  }
}

void create_tray(shell::App& app, const StartupHooks& hooks) {
  orvane_utils::log::info(kStepsTarget, "[Setup] Creating system tray...");
  if (auto created = hooks.create_tray(app); !created) {
    orvane_utils::log::error(kStepsTarget, "Failed to create system tray: {}", created.error());
  }
}

void init_global_hotkeys(shell::App& app, const commands::DbState& db, const StartupHooks& hooks) {
  orvane_utils::log::info(kStepsTarget, "[Setup] Initializing global hotkeys...");
  auto config = db->get_config();
  if (!config) {
    // Without them the user could not even reach the window that shows
    // what went wrong.
    orvane_utils::log::error(kStepsTarget, "[Setup] Failed to read settings, registering the default hot keys: {}",
                             config.error().text());
    hooks.init_hotkeys(app, tvl_models::Config::defaults());
    return;
  }
  hooks.init_hotkeys(app, *config);
  if (!config->minimize) return;
  if (auto main = app.window("main")) {
    orvane_utils::log::info(kStepsTarget, "[Setup] Minimizing main window on startup");
    (*main)->hide();
  }
}

void start_maintenance(shell::App& app, const commands::DbState& db, const StartupHooks& hooks, bool inline_maintenance) {
  tvl_models::StartupConfig switches;  // all on when the settings cannot be read
  if (auto config = db->get_config()) switches = config->startup_config;
  if (inline_maintenance) {
    run_startup_maintenance(db, hooks, switches.enable_clipboard_index);
    return;
  }
  // Maintenance touches files and the database; an exit while it runs
  // waits for it to end rather than cut a write short. The hooks are
  // copied because the caller's may be gone by then.
  run_owned(app, [db, hooks, index = switches.enable_clipboard_index](std::stop_token) {
    run_startup_maintenance(db, hooks, index);
  });
}

void run_startup_maintenance(commands::DbState db, const StartupHooks& hooks, bool enable_clipboard_index) {
  orvane_utils::log::info(kStepsTarget, "[Setup] Cleaning up old temporary files...");
  hooks.run_startup_cleanup();

  orvane_utils::log::info(kStepsTarget, "[Setup] Migrating clipboard hashes if needed...");
  if (auto migrated = hooks.migrate_clipboard_hashes(db); !migrated) {
    orvane_utils::log::error(kStepsTarget, "[Setup] Failed to migrate clipboard hashes: {}", migrated.error());
  } else if (*migrated > 0) {
    orvane_utils::log::info(kStepsTarget, "[Setup] Migrated {} clipboard item hashes to SHA-256", *migrated);
  } else {
    orvane_utils::log::debug(kStepsTarget, "[Setup] Clipboard hashes already up to date");
  }

  orvane_utils::log::info(kStepsTarget, "[Setup] Cleaning up expired clipboard history...");
  if (auto cleaned = hooks.cleanup_clipboard_history(db)) {
    if (!*cleaned) {
      orvane_utils::log::error(kStepsTarget, "[Setup] Failed to cleanup clipboard history: {}", cleaned->error());
    } else if (**cleaned > 0) {
      orvane_utils::log::info(kStepsTarget, "[Setup] Cleaned up {} expired clipboard items", **cleaned);
    } else {
      orvane_utils::log::debug(kStepsTarget, "[Setup] No expired clipboard items to clean up");
    }
  }

  if (enable_clipboard_index) {
    // The first trigger build ends first (`get_triggers` waits for a held
    // one): on a large library and history the two read the whole store
    // and compete for the same few cores, and side by side each held what
    // its read took (the pages of the store, the records parsed) for as
    // long as both took, the trigger build the longer for it. Keys are
    // matched meanwhile from the kept table, and the clipboard is listed
    // and searched from the store until its index is ready.
    if (db) (void)db->get_triggers();
    orvane_utils::log::info(kStepsTarget, "[Setup] Building clipboard search index...");
    if (auto built = hooks.rebuild_clipboard_index(db); !built) {
      orvane_utils::log::error(kStepsTarget, "[Setup] Failed to build clipboard index: {}", built.error());
    } else {
      orvane_utils::log::info(kStepsTarget, "[Setup] Built clipboard index with {} items", *built);
    }
    // The index read every item of the history in the store.
    if (db) give_back_read_memory(*db);
  } else {
    orvane_utils::log::info(kStepsTarget, "[Setup] Clipboard index build skipped by startup config");
  }
}

std::vector<std::string> collect_deep_link_urls(std::span<const std::string> args) {
  return deep_link::collect_deep_link_urls(args);
}

bool handle_deep_link(shell::App& app, std::span<const std::string> args, const StartupHooks& hooks) {
  bool handled = false;
  for (const auto& url : collect_deep_link_urls(args)) {
    if (hooks.dispatch_deep_link(app, url)) handled = true;
  }
  return handled;
}

}  // namespace tavrel_lib::setup
