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
// Threads. Key routing, the abbreviation buffer, trigger matching and the
// hand-off to the executor happen in the engine's turns, one at a time and
// never behind the application's main loop: each key on the listener's
// thread as it arrives, in the order the display delivered them, and the
// operations below that change what the routing owns (the inline-search
// mode, the key interceptor) on the engine's own thread, between two keys.
// The executor types on a thread of its own. The main loop only shows and
// hides the engine's windows.
//
// The commands find the engine in the application's managed state
// (`app.state<Engine>()`). Its operations are safe from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_utils/guarded.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/keyboard/fillin.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/key_interceptor.h"
#include "tavrel_lib/keyboard/keyboard_error.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "tavrel_lib/keyboard/suggestion.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/inline_search.h"

namespace shell {
class App;
}
namespace desktop {
class Workspace;
}
namespace tvl_db {
class Database;
class Library;
class RawKeys;
}  // namespace tvl_db
namespace tvl_models {
class TriggerEntry;
}
namespace audio {
class AudioOutput;
}

namespace tavrel_lib::keyboard {

namespace listener {
class InlineSearchMode;
}

// The desktop parts the engine works through, all of one back end, chosen
// once at start-up. Every member is required.
struct EnginePlatform {
  std::shared_ptr<keyhook::InputListener> listener;
  std::shared_ptr<keyhook::InputInjector> injector;
  std::shared_ptr<pasteboard::Pasteboard> clipboard;
  // The text the user selected last (the PRIMARY selection on X11).
  std::shared_ptr<pasteboard::Pasteboard> primary_selection;
  // The foreground application. The engine asks it on its own thread,
  // through the workspace's own display connection.
  std::shared_ptr<desktop::Workspace> workspace;
  // Every pause of the synthetic input and every delayed step.
  std::shared_ptr<Pacer> pacer;
  // Where the expansion sound plays.
  std::shared_ptr<audio::AudioOutput> sound;
  // The file the user's clipboard is kept in while the program owns it
  // (see `clipboard::Clipboard::set_keeper`), put back by the next start.
  // The one optional member: empty keeps nothing.
  std::filesystem::path kept_clipboard;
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

// What was typed of an inline search as it was left.
struct InlineSearchExit {
  // Characters of the typed prefix and keyword still in front of the
  // caret, to be deleted before an insertion; 0 when they are no longer
  // there.
  std::size_t delete_count = 0;
  std::size_t buffer_bytes = 0;  // the buffer's length then
  std::size_t prefix_pos = 0;    // where the prefix stood when the search began
};

class Engine {
 public:
  // Wires the stages over `db` and `platform` and starts the engine's
  // thread; nothing listens until `start_listener`. `app` must outlive the
  // engine. Throws std::invalid_argument when `db` or a platform part is
  // missing. A snippet's code that runs longer than `code_time_limit` is
  // stopped and its expansion given up; without one the code runner's own
  // limit holds.
  Engine(shell::App& app, std::shared_ptr<tvl_db::Database> db, EnginePlatform platform,
         std::optional<std::chrono::milliseconds> code_time_limit = std::nullopt);
  // Shuts down.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- the listener --------------------------------------------------------
  // Starts listening to the keyboard on a thread of the listener's own,
  // which routes every event in a turn of the engine's: once per engine (later
  // calls only mark it running again); refused (logged) when the hook is not
  // trusted or the application has no window "main". Every outcome is
  // logged.
  void start_listener();
  // Marks the listener stopped: the events the hook still delivers are
  // dropped until the next `start_listener`, so no key expands anything.
  void stop_listener();
  bool listener_running() const;
  // Waits, at most `limit`, until the listener sees every key the display
  // takes in from then on (see `keyhook::InputListener::await_listening`):
  // hot keys grabbed after that are seen when pressed at once. False when
  // the limit passed or listening ended.
  bool await_listener(std::chrono::milliseconds limit);
  // Whether the program may observe keys and post input (the hook's
  // answer), logged at Debug as "[Accessibility] is_enabled: …".
  bool accessibility_enabled();
  // Asks again, logging the request and its result at Info; the desktop has
  // no permission prompt here: the answer is the hook's.
  bool prompt_for_accessibility();
  // The stage that sees every key press and release first and may consume
  // it (voice input's push-to-talk keys); null removes it. Changed between
  // two keys: once this returns, no key is in hand with the one replaced.
  void set_key_interceptor(listener::KeyInterceptor* interceptor);
  // Called on the engine's thread for every mouse-button press the
  // listener reports (a recording's click rings); empty removes it. It
  // must return at once.
  void set_button_press_hook(std::function<void()> hook);
  // Told of every key press of the person's, first thing in the
  // listener's turn for it, on the listener's thread: it sees a hot key's
  // press long before the application's main loop may, and a hold of the
  // person's keys taken there begins at that press. It must return at
  // once (a hold is quick) and never wait for the main loop. Empty
  // removes it; changed between two keys.
  void set_press_watch(std::function<void(const keyhook::HookEvent&)> watch);

  // Exit, before the application goes: stops the listener, the engine's
  // thread and the executor, gives back a clipboard still waiting for its
  // restore, ends the sound and the pacer's thread. Later calls do
  // nothing.
  void shutdown();

  // --- output --------------------------------------------------------------
  // Queues an action for the executor without waiting; false (logged) when
  // the executor takes no more actions, the program being on its way out.
  bool send_action(executor::ExecutorAction action);
  // Queues typing `text` at the caret and waits until the executor has
  // typed it (after the actions queued before it); fails when the executor
  // dropped it.
  std::expected<void, KeyboardError> type_text(std::string text);
  // Deletes `abbr_len` characters before the caret, then pastes what the
  // clipboard holds (`use_clipboard`) or types `replacement`, as
  // `type_text` does, in the executor's queue.
  std::expected<void, KeyboardError> expand_text(std::size_t abbr_len, std::string replacement, bool use_clipboard);
  // Pastes `text` at the caret, outside any typed abbreviation, on the
  // calling thread (see the executor's insertion).
  InsertOutcome insert_text_at_foreground(std::string_view text);
  // The same in the executor's queue, after the actions queued before it,
  // waiting `wait` for it to start: an insertion that has not started by
  // then is withdrawn and its text left on the clipboard (CopiedFallback),
  // never pasted later.
  InsertOutcome insert_voice_text(std::string text, std::chrono::milliseconds wait);
  // The sound that confirms an expansion, once, for another part's cue (a
  // recording ending); returns at once. How many asked for have not
  // finished yet. Any thread.
  void play_feedback_sound();
  std::uint32_t feedback_sounds_pending() const;

  // The last expansion since start (typed, direct or fill-in), none
  // before the first; each expansion replaces it whole. Any thread.
  std::optional<LastExpanded> last_expanded() const { return last_expanded_.read(); }
  void set_last_expanded(LastExpanded last) { last_expanded_.store(std::move(last)); }

  // --- inline search -------------------------------------------------------
  // The inline-search settings. Switching off also leaves a search in
  // progress, between two keys. An empty prefix reads as "//"; an empty
  // position as "caret"; caret bounds that are not finite and above zero
  // fall back to 1200 by 400, and are at most 10000.
  void set_inline_search_enabled(bool enabled);
  void set_inline_search_prefix(std::string_view prefix);
  void set_inline_search_position(std::string_view position);
  void set_inline_search_caret_bounds(double max_width, double max_height);
  // Leaves inline search between two keys: what the typed search takes of
  // the buffer as it stands then, the mode ended (its key grabs given
  // back) and the buffer emptied, so that keys typed afterwards are
  // ordinary typing again.
  InlineSearchExit leave_inline_search();
  // The inline-search candidates for `keyword` in the current trigger list,
  // with what keystrokes share kept between them. Any thread.
  std::vector<windows::inline_search::InlineSearchCandidate> inline_candidates(std::string_view keyword);
  // Builds what those searches share for the current trigger list, ahead
  // of the first keystroke; for the blocking pool after the list was
  // rebuilt (it waits for a list being built at start-up).
  void prepare_inline_candidates();
  // Builds the lookup that matches typed abbreviations over the list they
  // are matched against now, ahead of the next key press; for the blocking
  // pool at start-up and after the list was rebuilt (at start-up it waits
  // for the list the last run kept, or the one being built).
  void prepare_trigger_lookup();
  // Lets go of a lookup built ahead over another list than `installed`,
  // the entries of the trigger list just put in place; for the store's
  // notice of a rebuild, on its thread.
  void let_go_of_older_trigger_lookups(std::span<const tvl_models::TriggerEntry> installed);

  // --- the parts, for the commands and the subsystems beside the engine ----
  // The store the engine matches against, by the parts read beside it:
  // its library (the trigger list, each entry's content) and its raw keys
  // (the usage statistics), each holding the store open.
  std::shared_ptr<const tvl_db::Library> library() const;
  std::shared_ptr<const tvl_db::RawKeys> raw_keys() const;
  input::Input& input();
  clipboard::Clipboard& clipboard();
  // The clipboard port itself, for work that outlives a call (a delayed
  // write-back holds it).
  const std::shared_ptr<pasteboard::Pasteboard>& clipboard_board() const;
  pasteboard::Pasteboard& primary_selection();
  desktop::Workspace& workspace();
  // The application to give the keyboard back to, on this engine's
  // workspace.
  focus::WindowFocus& focus();
  // The buffer and the flags through which output keeps itself out of it.
  listener::ListenerState& state();
  executor::FillInFlow& fillin();
  suggestion::SuggestionTracker& suggestions();
  Pacer& pacer();
  // The mode itself, for tests that look inside it (its header is private
  // to the engine); the operations above are the way to change it.
  listener::InlineSearchMode& inline_search();

 private:
  struct Stages;

  shell::App& app_;
  const std::shared_ptr<tvl_db::Database> db_;
  const EnginePlatform platform_;
  const std::unique_ptr<Stages> stages_;
  std::atomic<bool> shut_down_{false};
  orvane_utils::Guarded<std::optional<LastExpanded>> last_expanded_;
};

}  // namespace tavrel_lib::keyboard
