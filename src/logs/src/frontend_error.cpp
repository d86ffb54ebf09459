#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_time.h"
#include "logs/log_folder.h"
#include "orvane_utils/private_files.h"

namespace logs {

std::expected<void, std::string> write_frontend_error(const std::filesystem::path& dir,
                                                      std::string_view error) {
  const auto panic_log = dir / "panic.log";
  // The pages' errors may quote what the user typed: logs are the user's alone.
  if (auto made = orvane_utils::private_files::ensure_private_file(panic_log); !made) {
    return std::unexpected(made.error());
  }
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::string block = fmt::format("\n=== FRONTEND ERROR at {}.{:03} ===\n{}\n",
                                        local_time("%Y-%m-%d %H:%M:%S", now), millis, error);
  const int fd = ::open(panic_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // One write call, so blocks of concurrent reports never interleave.
  const ssize_t n = ::write(fd, block.data(), block.size());
  const int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(block.size())) {
    return std::unexpected(n < 0 ? std::string(std::strerror(saved))
                                 : std::string("short write to panic.log"));
  }
  return {};
}

}  // namespace logs
