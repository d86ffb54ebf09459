#include <fmt/format.h>

#include "local_time.h"
#include "tavrel_lib/logs/log_folder.h"
#include "tavrel_lib/logs/panic.h"

namespace tavrel_lib::logs {

std::expected<void, std::string> write_frontend_error(const std::filesystem::path& dir,
                                                      std::string_view error) {
  // A page in a loop of errors must not fill the disk one megabyte at a
  // time: each report keeps its first 64 KiB, cut before a character that
  // would not fit whole.
  if (error.size() > kFrontendErrorLimit) {
    std::size_t end = kFrontendErrorLimit;
    while (end > 0 && (static_cast<unsigned char>(error[end]) & 0xC0) == 0x80) --end;
    error = error.substr(0, end);
  }
  return append_to_panic_log(
      dir, fmt::format("\n=== FRONTEND ERROR at {} ===\n{}\n",
                       local_time_millis(std::chrono::system_clock::now()), error));
}

}  // namespace tavrel_lib::logs
