#pragma once

// The expansion engine: one object, made at start-up once the store is
// open, that owns every stage an expansion travels through (listener →
// abbreviation buffer → trigger matching → executor → the desktop) and the
// parts around them (the fill-in round trip, inline search, suggestions,
// the expansion sound, the pacer, tab-stop sessions). Voice input lives
// beside it and sees its keys first through `set_key_interceptor`. Each
// stage is handed what it needs by constructor; two engines in one process
// share nothing, not even the record of the application to give the
// keyboard back to.
//
// The commands find the engine in the application's managed state
// (`app.state<Engine>()`). Its operations are safe from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keyhook/hook.h"
#include "orvane_utils/guarded.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/expansion_sound.h"
#include "tavrel_lib/keyboard/fillin.h"
#include "tavrel_lib/keyboard/inline_search.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tavrel_lib/keyboard/trigger.h"
#include "tavrel_lib/windows/focus.h"

namespace shell {
class App;
}
namespace desktop {
class Workspace;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::keyboard {

// The desktop parts the engine works through, all of one back end, chosen
// once at start-up. Every member is required.
struct EnginePlatform {
  std::shared_ptr<keyhook::InputListener> listener;
  std::shared_ptr<keyhook::InputInjector> injector;
  std::shared_ptr<pasteboard::Pasteboard> clipboard;
  // The text the user selected last (the PRIMARY selection on X11).
  std::shared_ptr<pasteboard::Pasteboard> primary_selection;
  // The foreground application.
  std::shared_ptr<desktop::Workspace> workspace;
  // Every pause of the synthetic input and every delayed step.
  std::shared_ptr<Pacer> pacer;
  // Where the expansion sound plays.
  std::shared_ptr<audio::AudioOutput> sound;
};

// The expansion carried out last: which snippet and file, the
// abbreviation typed and the text inserted. Kept in memory only.
struct LastExpanded {
  std::string snippet_key;
  std::string file_key;
  std::string abbr;
  std::string content;
  friend bool operator==(const LastExpanded&, const LastExpanded&) = default;
};

class Engine {
 public:
  // Wires the stages over `db` and `platform`; nothing listens until
  // `start_listener`. `app` must outlive the engine. Throws
  // std::invalid_argument when `db` or a platform part is missing. A
  // snippet's code that runs longer than `code_time_limit` is stopped and
  // its expansion given up; without one the code runner's own limit holds.
  Engine(shell::App& app, std::shared_ptr<tvl_db::Database> db, EnginePlatform platform,
         std::optional<std::chrono::milliseconds> code_time_limit = std::nullopt);
  // Shuts down.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the keyboard listener (see `listener::KeyboardListener::start`).
  void start_listener();
  // Exit, before the application goes: stops the listener and the
  // executor, gives back a clipboard still waiting for its restore, ends
  // the sound and the pacer's thread. Later calls do nothing.
  void shutdown();

  // Queues an action for the executor without waiting.
  void send_action(executor::ExecutorAction action);
  // See `executor::ExecutorQueue::type_text`.
  std::expected<void, KeyboardError> type_text(std::string text);
  // Deletes `abbr_len` characters before the caret, then pastes what the
  // clipboard holds (`use_clipboard`) or types `replacement`, as
  // `type_text` does, in the executor's queue.
  std::expected<void, KeyboardError> expand_text(std::size_t abbr_len, std::string replacement, bool use_clipboard);
  // See `executor::Executor::insert_text_at_foreground`; runs on the
  // calling thread.
  InsertOutcome insert_text_at_foreground(std::string_view text);

  // The last expansion since start (typed, direct or fill-in), none
  // before the first; each expansion replaces it whole. Any thread.
  std::optional<LastExpanded> last_expanded() const { return last_expanded_.read(); }
  void set_last_expanded(LastExpanded last) { last_expanded_.store(std::move(last)); }

  const std::shared_ptr<tvl_db::Database>& db() const { return db_; }
  keyhook::InputListener& input_listener() { return *platform_.listener; }
  input::Input& input() { return input_; }
  clipboard::Clipboard& clipboard() { return clipboard_; }
  // The clipboard port itself, for work that outlives a call (a delayed
  // write-back holds it).
  const std::shared_ptr<pasteboard::Pasteboard>& clipboard_board() const {
    return platform_.clipboard;
  }
  pasteboard::Pasteboard& primary_selection() { return *platform_.primary_selection; }
  desktop::Workspace& workspace() { return *platform_.workspace; }
  // The application to give the keyboard back to, on this engine's
  // workspace.
  search::WindowFocus& focus() { return focus_; }
  listener::ListenerState& state() { return state_; }
  listener::KeyboardListener& keyboard_listener() { return listener_; }
  executor::FillInFlow& fillin() { return fillin_; }
  listener::InlineSearchMode& inline_search() { return inline_search_; }
  // The inline-search candidates for `keyword` in the current trigger list,
  // with what keystrokes share kept between them. Any thread.
  std::vector<inline_search::InlineSearchCandidate> inline_candidates(std::string_view keyword);
  // Builds what those searches share for the current trigger list, ahead
  // of the first keystroke; for the blocking pool after the list was
  // rebuilt (it waits for a list being built at start-up).
  void prepare_inline_candidates();
  suggestion::SuggestionTracker& suggestions() { return suggestions_; }
  Pacer& pacer() { return *platform_.pacer; }
  // The stage that sees every key first (see `EventRouter`); null removes it.
  void set_key_interceptor(listener::KeyInterceptor* interceptor) { router_.set_key_interceptor(interceptor); }

 private:
  executor::EnginePorts executor_ports();

  shell::App& app_;
  const std::shared_ptr<tvl_db::Database> db_;
  const EnginePlatform platform_;
  const std::optional<std::chrono::milliseconds> code_time_limit_;
  listener::ListenerState state_;
  search::WindowFocus focus_;
  input::Input input_;
  clipboard::Clipboard clipboard_;
  // The executor opens the sessions; trigger matching asks whether a key
  // release is a jump.
  const std::shared_ptr<fillin_core::tabstops::TabstopSessions> tabstops_;
  sound::SoundPlayer sound_;
  executor::FillInFlow fillin_;
  executor::Executor executor_;
  executor::ExecutorQueue queue_;
  trigger::TriggerEvaluator evaluator_;
  inline_search::CandidateCache candidates_;
  listener::InlineSearchMode inline_search_;
  suggestion::SuggestionTracker suggestions_;
  listener::EventRouter router_;
  listener::KeyboardListener listener_;
  std::atomic<bool> shut_down_{false};
  orvane_utils::Guarded<std::optional<LastExpanded>> last_expanded_;
};

}  // namespace tavrel_lib::keyboard
