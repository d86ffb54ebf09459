#pragma once

// The inline-search panel: a small floating window that lists the snippets
// matching what the user types after the inline-search prefix, near where
// they type, without taking the keyboard from their application. The
// keyboard listener shows and hides it; the page answers through the
// inline-search commands.
//
// `search_candidates` is a plain function, safe from any thread. The panel
// functions are called on the main thread (the listener's event handling
// and the commands that run there); the request kept for a page that is
// not ready yet belongs to the application and is behind its own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/windows/caret_locator.h"
#include "tavrel_lib/windows/placement.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/trigger_entry.h"

namespace shell {
class App;
enum class WindowEvent;
}
namespace tvl_models::json {
class Writer;
}
namespace tvl_db {
class Library;
class RawKeys;
class Upkeep;
}  // namespace tvl_db
namespace tavrel_lib::focus {
class WindowFocus;
}

namespace tavrel_lib::windows {
struct PanelClock;
}

namespace tavrel_lib::windows::inline_search {

// The panel's window label.
inline constexpr std::string_view kWindowLabel = "inline_search";
// Its size in points, and how far it keeps from a display's edges.
inline constexpr double kPanelWidth = 360;
inline constexpr double kPanelHeight = 280;
inline constexpr double kScreenMargin = 12;
// Its corner's distance right of and below the pointer.
inline constexpr double kPointerOffset = 12;
// After a show from hidden, a loss of focus within this time is ignored
// (the window manager may still be settling the new window).
inline constexpr std::chrono::milliseconds kShowGrace{1000};
// A later loss of focus hides the panel unless it has the focus again this
// much later (a click on its own page may take it away briefly).
inline constexpr std::chrono::milliseconds kBlurCheckDelay{300};

// One result, as the page receives it.
struct InlineSearchCandidate {
  std::string file_key;         // "fileKey"
  std::string abbr_prefix;      // "abbrPrefix"
  std::string filename;         // "filename"
  std::string content_preview;  // "contentPreview": the first 4,096 characters of the content
  std::string env;              // "env"
  friend bool operator==(const InlineSearchCandidate&, const InlineSearchCandidate&) = default;
};
void write_json(tvl_models::json::Writer& w, const InlineSearchCandidate& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const InlineSearchCandidate*);

// What the panel shows: the keyword typed so far and its candidates.
struct ShowRequest {
  std::string keyword;                          // "keyword"
  std::vector<InlineSearchCandidate> candidates;  // "candidates"
};
void write_json(tvl_models::json::Writer& w, const ShowRequest& value);

// The content an entry's file holds, read when a search reaches contents;
// none when it cannot be read. The trigger list holds no contents.
using Contents = std::function<std::optional<std::string>(const tvl_models::TriggerEntry& entry)>;
// The contents as `library` holds them now (`Library::current_content`);
// none without a library.
Contents stored_contents(const tvl_db::Library* library);
// Every content of `triggers` at once, for what reads them all: `each(place,
// content)` in any order, and on several threads at once, for each entry
// with a content, as `Contents` answers it, the text valid only during the
// call; false when they could not all be read, and they are then read one
// by one.
using EachContent = std::function<void(std::size_t place, std::string_view content)>;
using AllContents =
    std::function<bool(const std::vector<tvl_models::TriggerEntry>& triggers, const EachContent& each)>;
// The same as `stored_contents`, in one read of `library` (`Library::current_contents`).
AllContents stored_all_contents(const tvl_db::Library* library);

// How often each abbreviation, with its group's prefix, was expanded.
using UsageMap = std::map<std::string, std::uint64_t>;

// The counts of the usage statistics, the record kept under its own key in
// `raw_keys`; empty without a store, without a record, or when the record
// cannot be read. Never fails.
UsageMap get_snippet_usage_map(const tvl_db::RawKeys* raw_keys);

// At most 5 candidates for `keyword` among `triggers`, best first, one per
// file (the first entry of a file that reached its best score). A keyword
// is matched, after full Unicode lower-casing of both sides, as a substring
// of the abbreviation with its prefix (score 100), else of the file name
// (50), else, for keywords of two or more characters, of the content (20),
// read from `library`. An empty keyword ranks by the usage counts under each
// entry's abbreviation with its prefix (the stored statistics of `raw_keys`,
// read only then, and only when there are triggers). Equal scores keep the
// trigger list's order, so the list does not reorder itself between
// keystrokes. Both parts are of one store; a null one reads as none.
std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerEntry>& triggers,
                                                     const tvl_db::Library* library, const tvl_db::RawKeys* raw_keys);
// The same with the counts and the contents given.
std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerEntry>& triggers,
                                                     const UsageMap& usage, const Contents& contents);

// `search_candidates` for keystroke after keystroke: the same answers,
// with what does not change between keystrokes kept. For the last trigger
// list searched (held until another is searched or prepared, so that the
// store never writes a new list over it), its abbreviations and names lower-cased
// once and, from the first keyword that reaches contents, which pairs of
// characters each content holds, so that contents that cannot hold a
// keyword are not read; the usage counts of a store parsed once per change
// of its record, and the empty keyword's answer until the list or the
// counts change. A store is known by the address of its raw keys, so each
// must outlive its searches through the cache. Safe from any thread.
class CandidateCache {
 public:
  // The contents are read through `contents`; all of them at once, where
  // a search or a build ahead reads every one, through `all` when given.
  explicit CandidateCache(Contents contents, AllContents all = {});
  ~CandidateCache();
  CandidateCache(const CandidateCache&) = delete;
  CandidateCache& operator=(const CandidateCache&) = delete;

  // The usage counts are those of `raw_keys`, read again once the write
  // count of `upkeep`, of the same store, has moved; none without either.
  std::vector<InlineSearchCandidate> search(std::string_view keyword,
                                            const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers,
                                            const tvl_db::RawKeys* raw_keys, const tvl_db::Upkeep* upkeep);

  // Builds what the searches of `triggers` share, the summaries of contents
  // included, ahead of the first keystroke: for a list just rebuilt, off
  // the threads that handle keys (reading every content takes tens of
  // milliseconds in a large library). The searches answer the same either
  // way. A list prepared or searched already is only completed; when
  // another list was searched or prepared meanwhile, what was built is
  // dropped.
  void prepare(const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers);
  // Whether a search of `triggers` finds everything built.
  bool prepared(const std::shared_ptr<const std::vector<tvl_models::TriggerEntry>>& triggers) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Creates the panel on first use, places it as the `position` strategy
// says ("center", or where the user types: the caret when the desktop can
// tell and its rectangle is within `limits`, the user's caret settings,
// else the pointer) and shows it without activating it, then sends its page "inline-search:show" with the
// request. Until the page has asked with `inline_search_ready`, the
// request is also kept for it. The application the user typed in is
// recorded in `focus` (when there is one) for the hand-back when the panel
// was hidden before.
void show_inline_search(shell::App& app, focus::WindowFocus* focus, const ShowRequest& request,
                        std::string_view position = "caret", const CaretLimits& limits = {});

// Hides the panel and forgets a kept request; does nothing before the
// panel exists.
void hide_inline_search(shell::App& app);

// Whether the panel exists and is shown.
bool is_inline_search_visible(shell::App& app);

// `at` (the panel's corner, points) moved left and up, when the panel
// would pass the right or bottom edge of the display holding `at`, to
// `kScreenMargin` inside that edge (but no further than the margin inside
// the left or top edge). Unchanged on no display.
windows::Position clamp_to_monitor(windows::Position at, const std::vector<windows::DisplayBounds>& displays);

// The panel's window events, as the shell reports them (attached when the
// panel is made): a loss of focus outside the show grace starts the blur
// check, which hides the panel unless it has the focus again
// `kBlurCheckDelay` later. Main thread.
void on_inline_search_window_event(shell::App& app, shell::WindowEvent event);

// The clock of the grace and the blur check (`windows::app_panel_clock` until
// set), and where the caret is asked for (this desktop's locator until
// set); for the tests and for a desktop that can tell.
void set_inline_search_clock(shell::App& app, windows::PanelClock clock);
void set_caret_locator(shell::App& app, std::shared_ptr<CaretLocator> locator);

// The page of the panel has loaded: sends it the kept request, if any, as
// "inline-search:show", then the kept keys, and from now on requests and
// keys go straight to it.
void inline_search_ready(shell::App& app);

// The event that hands the panel's page a key the user pressed for it.
inline constexpr std::string_view kPanelKeyEvent = "inline-search:key";
// Sends `key_json` (the key's name as a JSON string: "ArrowDown", "Enter",
// "Escape"…) to every window as `kPanelKeyEvent`. Until the panel's page
// is ready the key is kept instead, in order, so that a key pressed while
// the page still loads (an Escape right after the first show) is not lost
// with the search left open; a hide forgets kept keys.
void send_panel_key(shell::App& app, std::string_view key_json);

// Hides the panel and brings the application the user typed in (as
// `focus` recorded it) back to the front, on the main thread, and waits until that is done (at most
// `main_thread_limit`: a main loop that has ended never runs it); then
// waits up to 800 ms for that application to have the focus, and lets it
// settle 50 ms more when it did. Blocks: call it off the main thread.
void restore_focus_after_inline_search(shell::App& app, focus::WindowFocus& focus,
                                       std::chrono::milliseconds main_thread_limit = std::chrono::seconds(3));

}  // namespace tavrel_lib::windows::inline_search
