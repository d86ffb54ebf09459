#pragma once

// Inline search: when the text typed in front of the caret ends with the
// inline-search prefix ("//" unless set otherwise) and a keyword, the
// listener enters inline-search mode. While it lasts, each key press
// searches the snippet library for the keyword and shows the candidates in
// the inline-search panel; the panel's navigation keys go to its page
// instead of the buffer, and no abbreviation expands. The page answers
// with the inline-search commands, which delete the typed search and
// insert the chosen snippet through the executor.
//
// The settings are each one atomic word or behind a lock of their own held
// only for a copy or a store, so the setters and getters are safe from any
// thread. The mode itself belongs to the thread that routes events (the
// engine's): the router hooks run there, one event at a time, and so does
// whatever else ends the mode (the engine hands the commands' exits
// there); the accessors may be read from anywhere. The hooks never sleep
// and never wait for the main loop: each delay runs on the pacer's timer
// thread and comes back to the routing thread, and the panel and the key
// grabs, which are the main loop's, are handed to it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keyhook/key.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_trigger/detector.h"
#include "tvl_trigger/matching.h"

namespace shell {
class GlobalShortcuts;
}

namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::keyboard::listener {

class ListenerState;
struct ListenerContext;

// A buffer that ends with the prefix and a keyword.
struct InlineSearchMatch {
  std::string keyword;        // everything after the prefix; may be empty
  std::size_t prefix_pos = 0;  // byte offset of the prefix in the buffer
  friend bool operator==(const InlineSearchMatch&, const InlineSearchMatch&) = default;
};

// What the mode needs of the rest of the program. `candidates`,
// `restore_last_window` and `run_later` are required; any other member may
// be empty, and then takes the default written beside it.
struct InlineSearchPorts {
  // Wall-clock milliseconds since the Unix epoch (0 before it). Default:
  // the system clock.
  std::function<std::uint64_t()> now_ms;
  // The candidates for a keyword; nothing when there is no store to search.
  std::function<std::optional<std::vector<windows::inline_search::InlineSearchCandidate>>(std::string_view keyword)>
      candidates;
  // Default: `windows::inline_search::show_inline_search` (placed as `position`
  // says) / `hide_inline_search` with the context's application.
  std::function<void(const ListenerContext&, const windows::inline_search::ShowRequest&)> show;
  std::function<void(const ListenerContext&)> hide;
  // Where the default `show` records the application the user typed in.
  // Null: nothing is recorded.
  focus::WindowFocus* focus = nullptr;
  // Brings back the application the user typed in.
  std::function<void()> restore_last_window;
  // Runs a task on the main thread: at once when called there (or before
  // the main loop runs), else later. Default: the context's application;
  // without one the task is dropped.
  std::function<void(const ListenerContext&, std::function<void()>)> post_to_main;
  // Hands a task to the thread that routes events, for what comes back
  // after a delay (the late search, the buffer cleared after a click).
  // Default: runs it at once on the calling thread.
  std::function<void(std::function<void()>)> post_to_routing;
  // Sends an event with a JSON payload to every window. Default: the
  // context's application.
  std::function<void(const ListenerContext&, std::string_view event, std::string_view payload)> emit;
  // Runs a task once `delay` has passed, on another thread.
  std::function<void(std::chrono::milliseconds delay, std::function<void()>)> run_later;
  // Where the panel's keys (`kPanelKeys`) are grabbed while the mode
  // lasts, so that the focused application does not act on them too; the
  // listener still hears them. Nothing: no grabs. Default: the context
  // application's hot keys. The grabs are made on the context
  // application's main thread (the hot keys' connection is its), at once
  // when already there or before its loop runs.
  std::function<shell::GlobalShortcuts*(const ListenerContext&)> key_grabs;
};

// The keys the panel answers to, as hot-key accelerators.
inline constexpr std::string_view kPanelKeys[] = {"Up", "Down", "Return", "NumpadEnter", "Tab", "Escape"};

// The inline-search settings and mode.
class InlineSearchMode {
 public:
  // At most one search in this time: a key press within it searches once
  // the time is up, for the keyword as it stands then, so that the panel
  // never stays on the list of a keyword typed on since.
  static constexpr std::uint64_t kDebounceMs = 40;
  // After the mode ends by editing, the panel goes and the user's
  // application comes back this much later.
  static constexpr std::chrono::milliseconds kHideDelay{80};
  // After a click ends the mode, the buffer is emptied this much later,
  // unless the mode was entered again.
  static constexpr std::chrono::milliseconds kClearDelay{300};

  // Throws std::invalid_argument when a required port is empty.
  explicit InlineSearchMode(InlineSearchPorts ports);
  // Waits for a search still running late, and drops one still to come.
  ~InlineSearchMode();
  InlineSearchMode(const InlineSearchMode&) = delete;
  InlineSearchMode& operator=(const InlineSearchMode&) = delete;

  // --- settings ---------------------------------------------------------------
  // Switching off also leaves the mode (the panel stays until something
  // hides it). An empty prefix reads as "//"; so does an empty stored one.
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_.load(); }
  void set_prefix(std::string_view prefix);
  std::string prefix() const;
  // How the panel is placed; empty reads as "caret". Logged at Info.
  void set_position(std::string_view strategy);
  std::string position() const;
  // Not finite or not above zero: the default (1200 wide, 400 high); at
  // most 10000.
  void set_caret_max_width(double width);
  void set_caret_max_height(double height);
  double caret_max_width() const;
  double caret_max_height() const;

  // --- the mode ---------------------------------------------------------------
  bool active() const { return active_->load(std::memory_order_acquire); }
  // Leaves the mode and gives the panel's keys back; the recorded prefix
  // position stays.
  void deactivate();
  // Whether the panel's keys are kept from the focused application (the
  // main loop may still be making or dropping the grabs asked for).
  bool keys_held() const;
  // Byte offset of the prefix in the buffer when the mode began.
  std::size_t prefix_pos() const { return prefix_pos_.load(std::memory_order_acquire); }

  // The match of `buffer`: the last occurrence of the prefix, at the start
  // or after white space or punctuation, followed by a keyword without a
  // line break. Nothing when switched off.
  std::optional<InlineSearchMatch> detect(std::string_view buffer) const;

  // How many characters of `buffer` the typed search takes: from the
  // recorded prefix position to the end when the prefix stands there,
  // else from where detection finds it now, else none (the typed search is
  // no longer in front of the caret, and nothing else may be deleted).
  std::size_t delete_count(std::string_view buffer) const;

  // --- router hooks (the routing thread) ----------------------------------------
  // A key press shut out by a held modifier.
  void key_skipped_for_modifier(keyhook::HookKey key) const;
  // While active, notes what a key press that is not the panel's became
  // for the buffer: `event` is null when it types nothing.
  void key_converted(keyhook::HookKey key, const tvl_trigger::detector::DetectorEvent* event,
                     bool detector_paused) const;
  // While active, takes the panel's keys: the arrows up and down, Return,
  // Tab and Escape go to the page as "inline-search:key"; the other
  // cursor keys are dropped. True when the key was taken.
  bool take_control_key(keyhook::HookKey key, const ListenerContext& context);
  // After a key press reached the buffer: enters the mode, searches and
  // shows (debounced), or leaves the mode when the buffer no longer
  // matches.
  void after_key(keyhook::HookKey key, std::string_view buffer, const ListenerContext& context);
  // A key release: true while active, when no trigger may be evaluated.
  bool blocks_trigger_check() const;
  // A mouse button release: while active, leaves the mode, hides the panel
  // and runs `clear_buffer` after the clear delay unless the mode was
  // entered again. True when it did.
  bool end_on_click(const ListenerContext& context, std::function<void()> clear_buffer);

 private:
  // The panel's key grabs, shared with the main-loop task that makes and
  // drops them, which may come after the mode is gone.
  struct KeyGrabs {
    std::mutex mutex;
    bool wanted = false;
    bool held = false;
    bool applying = false;
    std::shared_ptr<ListenerContext> context;  // set while held or being held
    // The grabs this mode made, never a user's hot key on the same key.
    // Touched by the one task applying.
    std::vector<std::string> grabbed;
    shell::GlobalShortcuts* grabbed_in = nullptr;
  };
  using GrabsPort = std::function<shell::GlobalShortcuts*(const ListenerContext&)>;
  // Brings the key grabs to `want` (with the context to grab for). One task
  // applies at a time and re-reads the wish before it ends, so the last
  // wish wins.
  void want_keys_held(bool want, const ListenerContext* context);
  static void apply_keys(const std::shared_ptr<KeyGrabs>& keys, const GrabsPort& port);
  static void grab_keys(KeyGrabs& keys, const GrabsPort& port, const ListenerContext& context);
  static void release_keys(KeyGrabs& keys);
  // Searches `keyword` and shows the panel. Never under `Searching::mutex`.
  void search_and_show(std::string_view keyword, const ListenerContext& context);
  // The search a debounced key left to do, once its time is up; on the
  // routing thread.
  void search_late(std::uint64_t ticket);

  // The debounce's state, shared with the late search, which may come after
  // the mode is gone: it then finds `closed`. The late search holds `alive`
  // shared while it runs; the destructor takes it whole, so the mode stays
  // until a late search running elsewhere is done.
  struct Searching {
    std::shared_mutex alive;
    std::mutex mutex;
    std::uint64_t last_ms = 0;  // when the last search ran
    std::uint64_t ticket = 0;   // the late search that may still run; 0: none
    std::uint64_t tickets = 0;  // late searches scheduled so far
    std::string keyword;        // what the late search looks for
    std::shared_ptr<ListenerContext> context;
    bool closed = false;
  };

  InlineSearchPorts ports_;
  const std::shared_ptr<KeyGrabs> keys_ = std::make_shared<KeyGrabs>();
  std::atomic<bool> enabled_{true};
  mutable std::shared_mutex prefix_mutex_;
  std::string prefix_;
  mutable std::shared_mutex position_mutex_;
  std::string position_;
  mutable std::shared_mutex caret_mutex_;
  double caret_max_width_ = 1200;
  double caret_max_height_ = 400;
  // Shared with the delayed steps, which may outlive the mode.
  std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::size_t> prefix_pos_{0};
  std::shared_ptr<Searching> searching_ = std::make_shared<Searching>();
};

// Leaves the mode as the panel's answer and its exit do: what the typed
// search takes of the buffer as it stands (see `delete_count`), then the
// mode ended and the buffer emptied. On the routing thread.
InlineSearchExit leave_search(InlineSearchMode& mode, ListenerState& state);

// The candidates for `keyword` among the snippets of `triggers`, an empty
// keyword ranked by the usage statistics kept in `raw_keys` (none without),
// read again once the write count of `upkeep`, of the same store, moved,
// through `cache`; logs how many it found.
std::vector<windows::inline_search::InlineSearchCandidate> trigger_candidates(std::string_view keyword,
                                                                     const tvl_trigger::TriggerList& triggers,
                                                                     const tvl_db::RawKeys* raw_keys,
                                                                     const tvl_db::Upkeep* upkeep,
                                                                     windows::inline_search::CandidateCache& cache);

}  // namespace tavrel_lib::keyboard::listener
