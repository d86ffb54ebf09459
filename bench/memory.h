#pragma once

// The process's memory as the benchmarks report it: the resident set and
// its high-water mark from /proc/self/status, and the bytes the allocator
// has handed out and not yet been given back, which unlike the resident
// set falls when memory is freed.

#include <malloc.h>

#include <fstream>
#include <string>
#include <string_view>

namespace bench_memory {

// A "Vm...:" line of /proc/self/status, in MiB.
inline double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

inline double resident_mib() { return status_mib("VmRSS:"); }
inline double peak_mib() { return status_mib("VmHWM:"); }

// Starts a new high-water mark from the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Allocated and not freed, in every arena and in chunks of their own.
inline double heap_in_use_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

}  // namespace bench_memory
