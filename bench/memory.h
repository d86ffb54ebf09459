#pragma once

// The process's memory as the benchmarks report it: the resident set and
// its high-water mark from /proc/self/status, and the bytes the allocator
// has handed out and not yet been given back, which unlike the resident
// set falls when memory is freed.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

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

// The highest anonymous and file-backed resident sizes while it lives,
// read every few milliseconds: the kernel keeps a high-water mark of the
// whole set only, in which a store's mapped file counts as much as the
// heap.
class ResidentSampler {
 public:
  ResidentSampler() : thread_([this] { run(); }) {}
  ~ResidentSampler() { stop(); }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double anon_peak_mib() const { return anon_; }
  double file_peak_mib() const { return file_; }

 private:
  void run() {
    while (!done_) {
      anon_ = std::max(anon_.load(), status_mib("RssAnon:"));
      file_ = std::max(file_.load(), status_mib("RssFile:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<double> anon_{0};
  std::atomic<double> file_{0};
  std::thread thread_;
};

}  // namespace bench_memory
