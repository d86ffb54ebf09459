#pragma once

// Thread names, as `top -H`, `perf` and debuggers show them.

#include <string>
#include <string_view>

namespace orvane_utils {

// Names the calling thread. Linux keeps 15 bytes of a name: a longer one
// is cut there.
void name_this_thread(std::string_view name);

// The calling thread's name; empty when it cannot be read.
std::string this_thread_name();

}  // namespace orvane_utils
