#pragma once

// Trigger evaluation: on the press of a key, decides whether the text
// typed so far ends with a snippet abbreviation that may expand here and
// now, and queues the expansion for the executor.
//
// What the buffer, the key and the settings make of the trigger list is
// `match`, a plain function of them. `TriggerEvaluator::check_trigger`
// adds what depends on the moment: the program's own window in front, the
// repeat guard, the application in front for a snippet's scope, and the
// effects of a match.
//
// No pause follows an expansion: the user's next abbreviation, typed on at
// once, expands by the usual rules, even while the keys held during the
// output before are being given back. Those keys cannot expand twice: the
// match empties the buffer, and the keys typed on meanwhile are held from
// the listener and reach it once, when they are given back, in the order
// they were typed.
//
// An evaluator belongs to the thread that routes keys (the engine's): its
// records have no locks, so every call, `set_db_instance` included, is made
// there or, before events flow, by whoever builds it; only `prepare` and
// `let_go_of_lookups_besides` may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tvl_models/config.h"
#include "tvl_trigger/matching.h"
#include "tvl_trigger/trigger_index.h"

namespace tvl_db {
class Database;
}

namespace tavrel_lib::keyboard::trigger {

// What evaluation reads of the store, once per evaluated key press.
class TriggerSource {
 public:
  virtual ~TriggerSource() = default;
  // A copy of the current settings, or the text of the error.
  virtual std::expected<tvl_models::Config, std::string> get_config() const = 0;
  // The current settings, shared and never changed, or the text of the
  // error. Evaluation reads them on every key press: a source that keeps
  // them in memory hands them out without a copy or a lock. By default a
  // copy of `get_config`.
  virtual std::expected<std::shared_ptr<const tvl_models::Config>, std::string> settings() const;
  // The current trigger-list snapshot, in the order entries are tried. The
  // same snapshot must be handed out until the list changes: a new one
  // rebuilds the lookup over it.
  virtual tvl_trigger::TriggerList get_triggers() const = 0;
};

// What evaluation asks of the desktop and where it sends its matches.
// `send_action` is required; each other member may be empty: then the
// program's own window is never in front, nor its fill-in window, the
// active application is unknown (a non-empty allow list refuses, a block
// list allows) and no tab-stop session is open.
struct TriggerPorts {
  // The active window belongs to this program.
  std::function<bool()> is_self_focused;
  // The program's fill-in window exists, is visible and has the focus.
  std::function<bool()> fillin_window_focused;
  // The active application matches one of the entries.
  tvl_trigger::matching::ActiveAppMatcher active_app_matches;
  // The application in front, as the desktop describes it; nothing when it
  // cannot say. Asked once a match, after the keys are held: the
  // expansion's pastes go out with that application's key (see
  // `Expand::paste_key`), and a scope's list is judged against the same
  // answer instead of `active_app_matches`. Empty: each paste asks.
  std::function<std::optional<desktop::Application>()> front_application;
  // A tab-stop session of an earlier expansion is open.
  std::function<bool()> tabstops_pending;
  // Where actions go: the executor's queue.
  std::function<void(executor::ExecutorAction)> send_action;
  // Starts holding the user's keys, the moment a match is found; nothing
  // when they cannot be held. Empty: keys are not held from the match.
  std::function<std::shared_ptr<keyhook::KeyHold>()> hold_user_keys;
};

// The winner of a match: the first trigger entry, trying the whole buffer
// before the buffer without the pressed key's character, that matches
// under its trigger-key, case and boundary rules, and the abbreviation as
// the user typed it.
struct Match {
  const tvl_trigger::TriggerEntry* entry = nullptr;  // in the list `match` was given; never null
  std::string input_abbr;
  // What the buffer holds after the abbreviation (the pressed key's
  // character, when the shorter candidate won): deleted with it.
  std::string typed_after;
};

// What the press of the key labelled `key` ("a", "␣", "⏎", …) completes
// in `buffer`, under `settings` (the master switch, the match type,
// adaptive case, word boundaries) and `index`'s trigger list; nothing when
// text expansion is off, the buffer is empty, or no entry fits. Asks
// nothing of the desktop, the store or the clock: whether the winner's
// scope allows the application in front is the caller's to judge.
std::optional<Match> match(std::string_view buffer, std::string_view key, const tvl_models::Config& settings,
                           const tvl_trigger::TriggerIndex& index);

class TriggerEvaluator {
 public:
  // Throws std::invalid_argument when `ports` has no `send_action`.
  TriggerEvaluator(listener::ListenerState& listener, TriggerPorts ports);
  TriggerEvaluator(const TriggerEvaluator&) = delete;
  TriggerEvaluator& operator=(const TriggerEvaluator&) = delete;

  // Installs the store; `get_db_instance` hands out new references to it.
  void set_db_instance(std::shared_ptr<const TriggerSource> source);
  std::shared_ptr<const TriggerSource> get_db_instance() const;

  // Evaluates the press of the key with display label `key`: the
  // `match` of the buffer as that press left it (keys pressed before the
  // key's release come after the match); when its winner's scope allows the active
  // application, the buffer is cleared and an Expand action queued, and
  // when it does not, nothing expands. Skipped in the program's own
  // windows (except a focused fill-in window), without a store, with text
  // expansion switched off, on an empty buffer, and when neither the key
  // nor the buffer changed since the last evaluation (an expansion between
  // the two lets the same text expand again: it was typed anew).
  void check_trigger(std::string_view key);

  // Whether text expansion is switched on (the setting "enableShortcut");
  // on while no store is installed or its settings cannot be read, so that
  // the buffer keeps what is typed until the settings say otherwise.
  bool expansion_enabled() const;

  // Whether the release of `key` should move to the next tab stop: a
  // tab-stop session is open, tab-stop jumping is on, and the key is one of
  // the configured jump keys.
  bool is_tabstop_jump_key(std::string_view key);

  // Builds the lookup over `list`, on any thread, for the first key press
  // that meets the list. Built by that key instead, over a large library,
  // it holds up every key typed meanwhile (100,000 entries on a loaded
  // machine: about 30 ms in a release build, a third of a second in a
  // checked one), so it is built off the keys' path, once for each new
  // list. A key press that meets the list while this builds waits for the
  // rest of it rather than build another, and is never matched against the
  // lookup of an older list, which could expand a snippet since changed.
  void prepare(const tvl_trigger::TriggerList& list);
  // Lets go of the lookup built ahead over another list than `installed`,
  // the entries of the list just put in place, and with it that list where
  // nothing else holds it: no key is matched against it again, and a large
  // library's list kept from the last run and its lookup, some 40 MiB at
  // 100,000 snippets, go as the new list comes rather than when the lookup
  // over it is built. The lookup the last key took goes too when it is over
  // another list: the next key takes or builds the one of its moment. A
  // lookup being built ahead stays. Any thread.
  void let_go_of_lookups_besides(std::span<const tvl_trigger::TriggerEntry> installed);

 private:
  // The lookups built ahead by `prepare`, handed from the thread that built
  // them to the key's.
  struct Prepared {
    std::mutex mutex;
    std::condition_variable built;
    std::shared_ptr<const tvl_trigger::TriggerIndex> index;  // built, not yet taken
    std::weak_ptr<const tvl_trigger::TriggerIndex> taken;    // the last one a key took
    const void* building = nullptr;  // the list being built ahead, if any
  };

  std::shared_ptr<const tvl_trigger::TriggerIndex> index_for(const tvl_trigger::TriggerList& list);
  bool repeated(std::string_view key, const std::string& buffer);
  // The application in front, asked of `ports_` at most once a match.
  class FrontApplication;
  // The effects of a match the scope allowed: the buffer emptied, the
  // expansion queued with the user's keys held and the key its pastes go
  // out with.
  void dispatch(const Match& won, std::shared_ptr<const tvl_models::Config> config, bool in_fillin_window,
                FrontApplication& front);

  listener::ListenerState& listener_;

  const TriggerPorts ports_;

  std::shared_ptr<const TriggerSource> db_;

  std::optional<std::pair<std::string, std::string>> last_evaluated_input_;
  // The buffer as the key being judged found it; its storage is kept from
  // key to key.
  std::string buffer_;

  std::shared_ptr<const tvl_trigger::TriggerIndex> index_;

  Prepared prepared_;
};

// How many characters an expansion of `entry` deletes before its output:
// the abbreviation and `typed_after`, the character typed after it (see
// `Expand::typed_after`). Exactly those: a line break typed before the
// abbreviation is never among them.
std::size_t characters_to_delete(const tvl_models::TriggerEntry& entry, std::string_view typed_after);
// What an expansion types again after its output of what it deleted:
// `typed_after` when it is the person's own text (the entry expands without
// a trigger key, so the key only followed the abbreviation) or the trigger
// key is kept (`keepTriggerKey`); else nothing.
std::string_view text_kept_after(const tvl_models::TriggerEntry& entry, const tvl_models::Config& config,
                                 std::string_view typed_after);

// The database as evaluation reads it: its settings (a failure's text is
// the error's) and its trigger-list snapshot.
std::shared_ptr<const TriggerSource> database_source(std::shared_ptr<tvl_db::Database> db);

}  // namespace tavrel_lib::keyboard::trigger
