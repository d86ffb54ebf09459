// The per-file hot keys follow every rebuild of the trigger list, whatever
// rebuilt it (a file edited, an import, a sync, a restore): the store calls
// its one reset-triggers hook, which hands the files that carry a hot key
// to the main thread of the application that follows the rebuilds, and has
// the blocking pool build the new list's inline-search candidates ahead.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/setup.h"

namespace tavrel_lib::setup {
namespace {

using Refresh = std::function<void(shell::App&, std::span<const tvl_db::TriggerEntry>)>;

// The application whose hot keys follow the rebuilds, until its teardown.
// The hook lives as long as the process; the application does not.
struct Follower {
  std::mutex mutex;
  shell::App* app = nullptr;
  Refresh refresh;
  // Set once the application's first refresh is done: rebuilds before it
  // are covered by that refresh.
  bool armed = false;
};

Follower& follower() {
  static Follower instance;
  return instance;
}

// Reading every content of a large library takes tens of milliseconds: the
// blocking pool does it for the list now installed, rather than the first
// keystroke of an inline search. Without an engine, nothing.
void prepare_candidates(shell::App& app) {
  const auto engine = app.state<keyboard::Engine>();
  if (!engine) return;
  (void)app.runtime().spawn_blocking([engine = *engine] { engine->prepare_inline_candidates(); });
}

void refresh_follower(std::span<const tvl_db::TriggerEntry> triggers) {
  Follower& f = follower();
  // Held while the refresh is queued, so the application cannot go in
  // between: its teardown takes the same lock first.
  std::lock_guard lock(f.mutex);
  if (f.app == nullptr || !f.armed || !f.refresh) return;
  std::vector<tvl_db::TriggerEntry> with_hotkeys;
  for (const auto& entry : triggers) {
    if (entry.hotkey && !entry.hotkey->empty()) with_hotkeys.push_back(entry);
  }
  // The store calls the hook while it publishes the list; the desktop's
  // grabs are the main thread's.
  f.app->run_on_main_thread([app = f.app, refresh = f.refresh, entries = std::move(with_hotkeys)] {
    refresh(*app, entries);
  });
  prepare_candidates(*f.app);
}

}  // namespace

tvl_db::hooks::OnResetTriggers reset_triggers_hook(
    std::function<void(std::span<const tvl_db::TriggerEntry>)> rebuild_voice_alias_index) {
  return [voice = std::move(rebuild_voice_alias_index)](std::span<const tvl_db::TriggerEntry> triggers) {
    refresh_follower(triggers);
    if (voice) voice(triggers);
  };
}

void follow_trigger_rebuilds(shell::App& app, Refresh refresh) {
  Follower& f = follower();
  {
    std::lock_guard lock(f.mutex);
    f.app = &app;
    f.refresh = std::move(refresh);
    f.armed = false;
  }
  app.on_teardown([&app] {
    Follower& current = follower();
    std::lock_guard lock(current.mutex);
    if (current.app != &app) return;
    current.app = nullptr;
    current.refresh = nullptr;
    current.armed = false;
  });
}

void arm_trigger_rebuilds(shell::App& app) {
  Follower& f = follower();
  std::lock_guard lock(f.mutex);
  if (f.app != &app) return;
  f.armed = true;
  prepare_candidates(app);
}

}  // namespace tavrel_lib::setup
