#include "trigger_follower.h"

#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/database.h"

namespace tavrel_lib::setup {

namespace {

// What goes back once the lookup is built: after a build, the list it
// replaced and the lookup over that went, and what they took is given back
// then, not after the contents' read, which takes longer.
enum class AfterLookup { GoOn, GiveBack };

// Building the lookup of a large library takes long, and reading every
// content of it for inline search tens of milliseconds: the blocking pool
// does both for the list now installed, rather than the next key press or
// the first keystroke of an inline search.
void prepare_ahead_then(shell::App& app, AfterLookup after_lookup) {
  const auto engine = app.state<keyboard::Engine>();
  if (!engine) return;
  const auto db = app.state<tvl_db::Database>();
  (void)app.runtime().spawn_blocking([engine = *engine, db = db ? *db : nullptr, after_lookup] {
    engine->prepare_trigger_lookup();
    if (db && after_lookup == AfterLookup::GiveBack) db->release_free_memory();
    engine->prepare_inline_candidates();
    // Both read the whole list, the second every content in the store.
    if (db) give_back_read_memory(*db);
  });
}

}  // namespace

void prepare_ahead(shell::App& app) { prepare_ahead_then(app, AfterLookup::GoOn); }

void give_back_read_memory(const tvl_db::Database& db) {
  if (auto released = db.release_read_memory(); !released) {
    orvane_utils::log::warn("tavrel_lib::setup", "[Setup] {}", released.error().text());
  }
}

TriggerFollower::TriggerFollower(shell::App& app, Refresh refresh)
    : app_(&app), refresh_(std::move(refresh)) {}

std::shared_ptr<TriggerFollower> TriggerFollower::follow(shell::App& app,
                                                         const tvl_db::Subscriptions& db,
                                                         Refresh refresh) {
  if (auto existing = of(app)) return existing;
  auto follower = std::make_shared<TriggerFollower>(app, std::move(refresh));
  app.manage(follower);
  // The subscription ends before the follower does (its last member), so
  // the callback never meets a follower being destroyed.
  follower->subscription_ = db.on_triggers_rebuilt(
      [self = follower.get()](std::span<const tvl_db::TriggerEntry> triggers) {
        self->rebuilt(triggers);
      });
  // A rebuild on another thread after the teardown (a sync, a command
  // finishing late) must not reach an application that is going.
  app.on_teardown([weak = std::weak_ptr<TriggerFollower>(follower)] {
    if (auto alive = weak.lock()) alive->stop();
  });
  return follower;
}

std::shared_ptr<TriggerFollower> TriggerFollower::of(shell::App& app) {
  auto follower = app.state<TriggerFollower>();
  return follower ? *follower : nullptr;
}

void TriggerFollower::arm() {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  armed_ = true;
  prepare_ahead_then(*app_, AfterLookup::GiveBack);
}

void TriggerFollower::rebuilt(std::span<const tvl_db::TriggerEntry> triggers) {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) return;
  // The lookup over the list replaced goes with it, before the first
  // build's end gives back what the list kept from the last run took.
  if (const auto engine = app_->state<keyboard::Engine>()) (*engine)->let_go_of_older_trigger_lookups(triggers);
  if (!armed_ || !refresh_) return;
  std::vector<tvl_db::TriggerEntry> with_hotkeys;
  for (const auto& entry : triggers) {
    if (const auto hotkey = entry.hotkey(); hotkey && !hotkey->empty()) with_hotkeys.push_back(entry);
  }
  // The store calls this while it publishes the list; the desktop's grabs
  // are the main thread's.
  app_->run_on_main_thread([app = app_, refresh = refresh_, entries = std::move(with_hotkeys)] {
    refresh(*app, entries);
  });
  prepare_ahead_then(*app_, AfterLookup::GiveBack);
}

void TriggerFollower::stop() {
  // Waits for a rebuild's call running now; none comes after.
  subscription_.reset();
  std::lock_guard lock(mutex_);
  app_ = nullptr;
  armed_ = false;
}

}  // namespace tavrel_lib::setup
