#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::commands {

class Dispatcher;

// Set once the start-up sequence has run; `get_setup_status` reports it.
std::atomic<bool>& backend_ready();

// Binds the application commands whose bodies have landed.
void bind_app_commands(Dispatcher& dispatcher);

// What the save dialog of `download_image` proposes for an image URL: the
// extension of the URL's last path segment (lower case, "png" when empty),
// the filter named for it and the file name (`default_name`, with the
// extension added when it has no dot).
struct ImageSaveChoice {
  std::string extension;
  std::string filter_name;
  std::vector<std::string> filter_extensions;
  std::string file_name;
};
ImageSaveChoice image_save_choice(std::string_view url, std::string_view default_name);

// Limits of an image download: a page answering with an error or an
// endless body must not end up saved as the image.
inline constexpr std::size_t kMaxImageBytes = 50u * 1024 * 1024;
inline constexpr std::chrono::seconds kImageDownloadTimeout{60};

// Fetches `url` and writes the body to `path` (created or truncated). Fails
// with "Failed to download image: " and the cause for a failed exchange, a
// status outside 2xx, a body above the cap or the time-out, and with
// "Failed to write file: " when the file cannot be written; nothing is
// left at `path` then.
std::expected<void, std::string> download_image_to(const std::string& url, const std::string& path,
                                                   std::size_t max_bytes = kMaxImageBytes,
                                                   std::chrono::milliseconds timeout = kImageDownloadTimeout);

}  // namespace tavrel_lib::commands
