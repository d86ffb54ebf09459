#include "tavrel_lib/app/log_rotation.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <system_error>

namespace tavrel_lib::app::log_rotation {

std::optional<std::filesystem::path> rotate_at_start(const std::filesystem::path& dir, const std::string& name,
                                                     std::chrono::system_clock::time_point now,
                                                     std::uintmax_t limit) {
  std::error_code ec;
  const auto current = dir / (name + ".log");
  const auto size = std::filesystem::file_size(current, ec);
  if (ec || size <= limit) return std::nullopt;
  const std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(now));
  const auto dated = dir / fmt::format("{}_{:%Y-%m-%d_%H-%M-%S}.log", name, utc);
  if (std::filesystem::exists(dated, ec)) {
    std::filesystem::rename(dated, dated.string() + ".bak", ec);
    if (ec) return std::nullopt;
  }
  std::filesystem::rename(current, dated, ec);
  if (ec) return std::nullopt;
  return dated;
}

}  // namespace tavrel_lib::app::log_rotation
