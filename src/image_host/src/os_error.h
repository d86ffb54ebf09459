#pragma once

// A system error as the hosts' texts end with it: the system's description,
// " (os error ", its number and ")".

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace tavrel_lib::image_host::detail {

inline std::string errno_text(int number) {
  return fmt::format("{} (os error {})", std::strerror(number), number);
}

}  // namespace tavrel_lib::image_host::detail
