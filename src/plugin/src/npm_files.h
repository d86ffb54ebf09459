#pragma once

// File helpers the npm plug-in folder's parts share.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel_lib::plugin::npm::files {

// The whole file, or the I/O error's text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& file);

// Writes `text` into a fresh file (mode 0600) beside `target` and renames it
// over `target`: a reader sees the old content or the new, never a part.
std::expected<void, std::string> replace_whole(const std::filesystem::path& target, std::string_view text);

}  // namespace tavrel_lib::plugin::npm::files
