#pragma once

// What the search page opens with: a query and a list of files, both
// optional. Plain values; safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tvl_models::json {
class Writer;
}

namespace tavrel_lib::windows::search {

struct SearchInitialPayload {
  std::optional<std::string> q;                   // "q"
  std::optional<std::vector<std::string>> files;  // "files"
  friend bool operator==(const SearchInitialPayload&, const SearchInitialPayload&) = default;
};
// Always both keys, "q" first; an absent field is written as null, an empty
// list as [].
void write_json(tvl_models::json::Writer& w, const SearchInitialPayload& value);

// What an opening tells the page: its payload and its number, which the
// page names when it says its search field is ready for it.
struct SearchOpening {
  SearchInitialPayload payload;
  std::uint64_t opening = 0;
};
// The payload's members, then "opening".
void write_json(tvl_models::json::Writer& w, const SearchOpening& value);

// The paths of the files on the clipboard; none when it holds no file list
// (or cannot be read).
using ClipboardFiles = std::function<std::optional<std::vector<std::string>>()>;

// `payload` with an absent or empty file list replaced by the clipboard's
// files when it holds some; a non-empty list and the query are kept.
SearchInitialPayload fill_files_from_clipboard_if_empty(SearchInitialPayload payload,
                                                        const ClipboardFiles& clipboard_files);

}  // namespace tavrel_lib::windows::search
