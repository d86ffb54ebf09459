#include "tavrel_lib/capture/screen_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/capture/basic.h"

namespace tavrel_lib::capture::screen_file {
namespace {

std::string failed(std::string_view reason) { return fmt::format("Failed to save screenshot: {}", reason); }

// The time it was taken, for the client's eyes, and 128 random bits:
// another user's program can neither guess the name nor plant a file or a
// link under it first (the file is made exclusively).
std::string random_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::random_device random;
  std::string name = fmt::format("screenshot_{}_", millis);
  for (int i = 0; i < 4; ++i) name += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return name + ".png";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<ScreenFile, std::string> capture_screen_to_png(scap_wrapper::MonitorRegistry& registry,
                                                            const std::filesystem::path& folder) {
  const auto monitor = basic::resolve_target_monitor(registry);
  if (!monitor) return std::unexpected(monitor.error());
  auto image = registry.capture_monitor(*monitor);
  if (!image) return std::unexpected(image.error());
  const auto png = pasteboard::encode_png({image->width, image->height, std::move(image->rgba)});
  if (!png) return std::unexpected(failed(png.error().message));
  for (int attempt = 0;; ++attempt) {
    auto path = folder / random_name();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 4) continue;
      return std::unexpected(failed(std::strerror(errno)));
    }
    const bool written = write_all(fd, *png);
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(failed(std::strerror(written ? errno : write_errno)));
    }
    return ScreenFile{std::move(path), image->width, image->height};
  }
}

}  // namespace tavrel_lib::capture::screen_file
