#pragma once

// Shows a file or folder with the desktop's default application (a folder
// in the file manager). Safe from any thread; it waits for the opener, so
// call it off the main loop.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace shell {

// The opener's argument vector for `path`: "xdg-open" and the absolute path,
// nothing else. A relative path, or one that starts with "-", is made
// absolute first, so it can never read as an option (xdg-open knows no
// "--" to end its options). An "http://" or "https://" address is passed
// as it is.
std::vector<std::string> opener_arguments(const std::filesystem::path& path);

// Runs the opener from that vector (never through a shell) and waits for it
// to exit. Fails with "Failed to execute open: " and the reason when it
// cannot start, or "open command failed: " and what it wrote to its
// standard error (its bytes as written) when it exits with a failure.
std::expected<void, std::string> open_with_default_application(const std::filesystem::path& path);

}  // namespace shell
