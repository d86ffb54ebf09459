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

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/trigger_file.h"

namespace shell {
class App;
}
namespace tvl_models::json {
class Writer;
}
namespace tavrel_lib::search {
class WindowFocus;
}

namespace tavrel_lib::inline_search {

// The panel's window label.
inline constexpr std::string_view kWindowLabel = "inline_search";

// One result, as the page receives it.
struct InlineSearchCandidate {
  std::string file_key;         // "fileKey"
  std::string abbr_prefix;      // "abbrPrefix"
  std::string filename;         // "filename"
  std::string content_preview;  // "contentPreview": the first characters of the content
  std::string env;              // "env"
  friend bool operator==(const InlineSearchCandidate&, const InlineSearchCandidate&) = default;
};
void write_json(tvl_models::json::Writer& w, const InlineSearchCandidate& value);

// What the panel shows: the keyword typed so far and its candidates.
struct ShowRequest {
  std::string keyword;                          // "keyword"
  std::vector<InlineSearchCandidate> candidates;  // "candidates"
};
void write_json(tvl_models::json::Writer& w, const ShowRequest& value);

// How often each snippet file was expanded; 0 for unknown ones.
using UsageCount = std::function<std::uint64_t(const tvl_models::TriggerFile& entry)>;

// At most 5 candidates for `keyword` among `triggers`, best first, one per
// file. A keyword is matched case-insensitively as a substring of the
// abbreviation (score 100), else of the file name (50), else, for keywords
// of two or more characters, of the content (20); equal scores keep the
// trigger list's order. An empty keyword lists the most used files first
// (by `usage`; without it, or on equal counts, in list order).
std::vector<InlineSearchCandidate> search_candidates(std::string_view keyword,
                                                     const std::vector<tvl_models::TriggerFile>& triggers,
                                                     const UsageCount& usage = {});

// Creates the panel on first use, places it as the `position` strategy
// says ("center", or where the user types: the caret when the desktop can
// tell, else the pointer) and shows it without
// activating it, then sends its page "inline-search:show" with the
// request. Until the page has asked with `inline_search_ready`, the
// request is also kept for it. The application the user typed in is
// recorded in `focus` (when there is one) for the hand-back when the panel
// was hidden before.
void show_inline_search(shell::App& app, search::WindowFocus* focus, const ShowRequest& request,
                        std::string_view position = "caret");

// Hides the panel if it exists and forgets a kept request.
void hide_inline_search(shell::App& app);

// The page of the panel has loaded: sends it the kept request, if any, as
// "inline-search:show", and from now on requests go straight to it.
void inline_search_ready(shell::App& app);

}  // namespace tavrel_lib::inline_search
