#pragma once

// The tests' stub programs: a folder put at the front of PATH before the
// runner first reads it, holding pwsh, osascript, go, Rscript, rust-script
// and swift, each printing its arguments in brackets.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel_lib::code::test {

inline void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

inline std::filesystem::path stub_dir() {
  // Never destroyed: the clean-up at exit still reads it.
  static const std::filesystem::path& dir = *new std::filesystem::path([] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tavrel-code-stubs-" + std::to_string(::getpid()));
    for (const char* name : {"pwsh", "osascript", "go", "Rscript", "rust-script", "swift"}) {
      write_file(d / name, "#!/bin/sh\nprintf '[%s]' \"$@\"\n", 0755);
    }
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (d.string() + ":" + (path ? path : "")).c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(stub_dir(), ignored);
    });
    return d;
  }());
  return dir;
}

// Runs before any test: the runner's search path is built once, from the
// PATH of its first use.
inline const bool kStubsInstalled = (stub_dir(), true);

}  // namespace tavrel_lib::code::test
