#pragma once

// How much of a file mapped into this process is resident: for checking
// when a store's mapped pages are given back.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvl_testing {

// The resident KiB of every mapping of `file` in /proc/self/smaps.
inline std::size_t resident_kib_of_mapped(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = file.string();
  std::string line;
  bool in_file = false;
  std::size_t kib = 0;
  while (std::getline(smaps, line)) {
    // A mapping's first line starts with its address range ("7f..-7f.. r--s ...").
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      in_file = line.ends_with(name);
    } else if (in_file && line.starts_with("Rss:")) {
      kib += std::stoul(line.substr(4));
    }
  }
  return kib;
}

// The same from this process's page map, asked only for the addresses of
// the file's pages (a store maps far more than its file): quick enough to
// read over and over while a read runs, where smaps walks the whole of
// every mapping (in a sanitized test, some 20 ms a read). 0 when the page
// map does not read.
inline std::size_t present_kib_of_mapped(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = file.string();
  std::error_code error;
  const std::uintmax_t file_size = std::filesystem::file_size(file, error);
  if (error) return 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return 0;
  std::size_t pages = 0;
  std::vector<std::uint64_t> entries;
  std::string line;
  while (std::getline(maps, line)) {
    if (!line.ends_with(name)) continue;
    // "start-end perms offset ...", in hexadecimal.
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintmax_t offset = 0;
    char dash = 0;
    std::string perms;
    std::istringstream(line) >> std::hex >> start >> dash >> end >> perms >> offset;
    if (offset >= file_size) continue;
    entries.resize(std::min<std::size_t>((end - start) / page, (file_size - offset + page - 1) / page));
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    if (::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
                static_cast<off_t>(start / page * sizeof(std::uint64_t))) != bytes) {
      continue;
    }
    // Bit 63: the page is present in this process's memory.
    pages += static_cast<std::size_t>(std::ranges::count_if(entries, [](std::uint64_t e) { return e >> 63 != 0; }));
  }
  ::close(pagemap);
  return pages * page / 1024;
}

// The most of `file` resident at once (`present_kib_of_mapped`) from its
// making to `stop`, read over and over on a thread of its own: for what a
// read holds in memory midway, which it has given back by its end.
class ResidentPeak {
 public:
  explicit ResidentPeak(std::filesystem::path file)
      : file_(std::move(file)), thread_([this] {
          while (!done_) peak_ = std::max(peak_.load(), present_kib_of_mapped(file_));
        }) {}
  ~ResidentPeak() { stop(); }
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;

  // Stops reading; answers the peak in KiB.
  std::size_t stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::filesystem::path file_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

}  // namespace tvl_testing
