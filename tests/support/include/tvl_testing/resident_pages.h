#pragma once

// How much of a file mapped into this process is resident: for checking
// when a store's mapped pages are given back.

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace tvl_testing
