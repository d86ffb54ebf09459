#pragma once

// Where the recording commands may read and write GIFs and their exports:
// under the captures folder or under the user's home folder. Every path a
// page sends is checked here first, and the command then works on the
// canonical path that was checked, never on the text as sent (a link
// swapped in between would otherwise send it elsewhere). No state; safe
// from any thread; every call asks the file system afresh.

#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_models/gif_editor_requests.h"

namespace tavrel_lib::capture::gif {

// The canonical form of `path` (absolute, links and dot components
// resolved; a tail that does not exist yet is kept as written, normalised)
// when it lies under the canonical captures folder or the canonical home
// folder ($HOME), whole components compared, a folder lying under itself;
// none when it lies under neither. The place is judged before anything
// tells whether the file exists, so a refused path says nothing about it.
// Errors: "Path resolve: " or "Base resolve: " + the system's text when the
// path or the captures folder cannot be resolved at all.
std::expected<std::optional<std::filesystem::path>, std::string> path_allowed_for_gif(
    const std::filesystem::path& path, const std::filesystem::path& captures_dir);

// An existing input file as the commands read it: its canonical path, or
// `refusal` for a path outside the places, then "File not found: " + the
// path as sent for one that does not exist there.
std::expected<std::filesystem::path, std::string> allowed_input(std::string_view path,
                                                                const std::filesystem::path& captures_dir,
                                                                std::string_view refusal);

// A new file's path in `dir`: prefix + the wall clock's milliseconds since
// the epoch (0 before it) + extension ("recording_1767225600000.gif"). A
// name this process gave out before, or one that exists, gets "_1", "_2",
// … after the milliseconds, so two calls within one millisecond never
// share a file.
std::filesystem::path unique_output_path(const std::filesystem::path& dir, std::string_view prefix,
                                         std::string_view extension,
                                         const std::function<std::chrono::system_clock::time_point()>& wall);

}  // namespace tavrel_lib::capture::gif

namespace tavrel_lib::capture::gif_export {

// The extension a format's files get ("gif", "png", "mp4", "webp").
std::string_view format_extension(tvl_models::ExportFormat format);

// An output path a page chose, made ready to write: white space trimmed;
// an extension the format does not accept (compared without ASCII case)
// replaced by the format's, or added; held to the same places as the
// inputs; its missing parent folders created. Answers the canonical path
// to write. Errors: "Output path is empty"; "Output path must be absolute:
// " or "Output path is a directory: " + the trimmed text; "Output path not
// under captures or home"; "Failed to create output directory: " + the
// system's text; the place check's own.
std::expected<std::filesystem::path, std::string> resolve_output_path(std::string_view output_path,
                                                                      tvl_models::ExportFormat format,
                                                                      const std::filesystem::path& captures_dir);

}  // namespace tavrel_lib::capture::gif_export
