#pragma once

// The mark another device leaves on a snippet it cloned: " (from another
// device)" in the snippet's description or in a file's name, compared byte
// for byte. Personal sync never adds it; it only finds it and takes it out.
// Every function is pure and safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/file.h"
#include "tvl_models/snippet.h"

namespace tvl_cloud::personal {

inline constexpr std::string_view kForkMark = " (from another device)";

// True when the mark occurs anywhere in `text`.
bool has_fork_mark(std::string_view text);

// `text` with every occurrence of the mark cut out in one pass from the
// start: pieces that meet where a mark was cut and form a new mark keep it.
// Nothing else changes.
std::string strip_fork_mark(std::string_view text);

// Takes the mark out of the snippet's description and each file's name;
// true when any text changed.
bool strip_fork_marks_from_snippet(tvl_models::Snippet& snippet,
                                   std::vector<tvl_models::File>& files);

// True when the description or any of `files`' names bears the mark: such a
// clone is never uploaded.
bool should_skip_push_clone(const tvl_models::Snippet& snippet,
                            const std::vector<tvl_models::File>& files);

}  // namespace tvl_cloud::personal
