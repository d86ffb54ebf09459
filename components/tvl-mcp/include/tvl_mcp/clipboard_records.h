#pragma once

// The records the clipboard tools answer with, and the body of the
// clipboard search. A text entry gives at most its first 2,000 characters
// (Unicode scalar values, never a character cut in two), an image entry its
// size and never its image data, a files entry its paths whole.
//
// clipboard item record, from a `ClipboardItem`, every group:
//   createTime (RFC 3339 in UTC ending "+00:00", with 3, 6 or 9 fraction
//   digits only when the second has a fraction), favorite, group, id, note
//   (or null), type
// and by group (not by type: an html entry of group text is cut as text):
//   text:  value (cut), truncated (whether it was)
//   image: width, height (each or null), valueOmitted (true); no value
//   files: value (whole)

#include <expected>
#include <nlohmann/json_fwd.hpp>

#include "tvl_db/clipboard_history.h"
#include "tvl_mcp/tool_error.h"
#include "tvl_mcp/tool_params.h"
#include "tvl_models/clipboard_item.h"

namespace tvl_mcp {

// The most characters of a text entry's value a record carries.
inline constexpr std::size_t kClipboardTextChars = 2000;

// The record of one entry. Never fails; safe from any thread.
nlohmann::json clipboard_item_record(const tvl_models::ClipboardItem& item);

// clipboard_search: the entries matching `query` trimmed of Unicode white
// space, at most `limit` of them (20 when none; 0 is passed on, and the
// store then applies no limit), as {"count": n, "items": [record, ...]} in
// the store's order. Fails with "query must not be empty" when nothing is
// left of the query (the store untouched), or with the store's error text.
// Only reads; safe from any thread.
std::expected<nlohmann::json, ToolError> run_clipboard_search(const tvl_db::ClipboardHistory& db,
                                                              const ClipboardSearchParams& params);

}  // namespace tvl_mcp
