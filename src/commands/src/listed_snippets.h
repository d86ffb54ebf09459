#pragma once

// The snippets of the library's list with what their rows show beside the
// name: the first file's abbreviation and one line of its text.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/library.h"
#include "tvl_models/snippet.h"

namespace tavrel_lib::commands::data {

// The first line of `content` that is not blank, as plain text (rich
// content is read as HTML), without the white space at its ends and cut
// to at most 120 characters, never inside one. Only the start of the
// content is read, so a large content costs no more than a small one.
std::string snippet_preview(std::string_view content, std::string_view env);

// `snippets` with their rows' abbreviations and previews, in the same
// order; a snippet whose first file cannot be read is listed with neither.
std::vector<tvl_models::ListedSnippet> listed_snippets(
    const tvl_db::Library& db, std::vector<std::shared_ptr<const tvl_models::Snippet>> snippets);

// The JSON text of those rows, byte for byte, for a long list: written in
// runs side by side on a few threads, every first file read in one state
// of the store. A read of the store that fails fails the list.
tvl_db::DbResult<std::string> listed_snippets_text(
    const tvl_db::Library& db, std::span<const std::shared_ptr<const tvl_models::Snippet>> snippets);

}  // namespace tavrel_lib::commands::data
