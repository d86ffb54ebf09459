#pragma once

// The process's memory as the benchmarks report it: the resident set and
// its high-water mark from /proc/self/status, and the bytes the allocator
// has handed out and not yet been given back, which unlike the resident
// set falls when memory is freed.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "targets.h"

namespace bench_memory {

// Each "Name:   1234 kB" line of the /proc file `file` (a process's status
// or smaps_rollup), as its name and MiB, until `take` returns false.
template <class Take>
void proc_kib_lines(const std::filesystem::path& file, Take take) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !line.ends_with(" kB")) continue;
    if (!take(std::string_view(line).substr(0, colon), std::stod(line.substr(colon + 1)) / 1024.0)) return;
  }
}

// Every such line of `file`, in MiB by name.
inline std::map<std::string, double> proc_fields_mib(const std::filesystem::path& file) {
  std::map<std::string, double> fields;
  proc_kib_lines(file, [&](std::string_view name, double mib) {
    fields.emplace(name, mib);
    return true;
  });
  return fields;
}

// A "Vm...:" or "Rss...:" line of /proc/self/status (`field` with its
// colon), in MiB.
inline double status_mib(std::string_view field) {
  if (field.ends_with(':')) field.remove_suffix(1);
  double found = 0;
  proc_kib_lines("/proc/self/status", [&](std::string_view name, double mib) {
    if (name != field) return true;
    found = mib;
    return false;
  });
  return found;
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

// Waits, up to a few seconds, until the heap in use stops falling: what a
// run frees on other threads after it returns (a restore's records, freed
// while the trigger list is built) is then gone before the next starts.
// Taken while still held, it was counted as already there, and the next
// run's peak over its start left out as much as it reused of it.
inline void settle_heap() {
  using namespace std::chrono_literals;
  double last = heap_in_use_mib();
  int steady = 0;
  for (int i = 0; i < 300 && steady < 5; ++i) {
    std::this_thread::sleep_for(10ms);
    const double now = heap_in_use_mib();
    steady = now > last - 0.5 ? steady + 1 : 0;
    last = now;
  }
}

// The highest of several runs' peaks, each over its own start with what
// the runs before it freed (also on other threads after they returned)
// given back to the system first, so that memory the allocator kept from
// one run is not counted as already there in the next: `begin` before a
// run (while the timing is paused), `end` after it.
class RunPeaks {
 public:
  void begin() {
    settle_heap();
    malloc_trim(0);
    reset_peak();
    resident_before_ = bench_memory::resident_mib();
    anon_before_ = status_mib("RssAnon:");
    file_before_ = status_mib("RssFile:");
    sampler_.emplace();
  }
  void end() {
    sampler_->stop();
    resident_ = std::max(resident_, peak_mib() - resident_before_);
    anon_ = std::max(anon_, sampler_->anon_peak_mib() - anon_before_);
    file_ = std::max(file_, sampler_->file_peak_mib() - file_before_);
    sampler_.reset();
  }
  // The resident set's high-water mark, the store's mapped file counted.
  double resident_peak_mib() const { return resident_; }
  // The anonymous part alone: the heap and every private page.
  double anon_peak_mib() const { return anon_; }
  // The file-backed part alone: chiefly the store's file mapped in.
  double file_peak_mib() const { return file_; }

 private:
  double resident_before_ = 0;
  double anon_before_ = 0;
  double file_before_ = 0;
  double resident_ = 0;
  double anon_ = 0;
  double file_ = 0;
  std::optional<ResidentSampler> sampler_;
};

// The label of a run's peak against its document, both figures named: the
// resident set's high-water mark over its start (`resident_mib`), which
// counts the store's file mapped in, pages the kernel may drop and read
// again, as much as the heap; and the anonymous part alone (`anon_mib`,
// the heap and every private page), which only the program can give back.
inline std::string peak_verdicts(double resident_mib, double anon_mib, double document_mib, double most = 3) {
  return bench_targets::verdict("peak over the document (resident, the mapped store file counted)",
                                resident_mib / document_mib, most, "x") +
         "; " +
         bench_targets::verdict("heap and private memory alone over the document", anon_mib / document_mib, most,
                                "x");
}

// Puts the runs' peaks among `state`'s counters, against a document of
// `document_mib`, and answers their label (`peak_verdicts`).
inline std::string report_peaks(benchmark::State& state, const RunPeaks& peaks, double document_mib,
                                double most = 3) {
  state.counters["doc_MiB"] = document_mib;
  state.counters["peak_over_start_MiB"] = peaks.resident_peak_mib();
  state.counters["peak_per_doc"] = peaks.resident_peak_mib() / document_mib;
  // Of which the heap (the store's pages of an open write among them) and
  // the store's file mapped in.
  state.counters["anon_peak_over_start_MiB"] = peaks.anon_peak_mib();
  state.counters["anon_peak_per_doc"] = peaks.anon_peak_mib() / document_mib;
  state.counters["file_peak_over_start_MiB"] = peaks.file_peak_mib();
  return peak_verdicts(peaks.resident_peak_mib(), peaks.anon_peak_mib(), document_mib, most);
}

}  // namespace bench_memory
