#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

// A real file system of a few kilobytes that a test can fill: a tmpfs
// mounted in a private user and mount namespace, held by a child process
// and reached from here (and from any program the test starts) through that
// child's /proc/<pid>/root. Needs no privilege where unprivileged user
// namespaces are allowed. The file system and everything on it go away
// with the object.
class SmallFileSystem {
 public:
  // A fresh file system of `bytes`, or the reason this machine cannot give
  // one (for a test to skip with).
  static std::expected<std::unique_ptr<SmallFileSystem>, std::string> mount(std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // The file system's root folder.
  const std::filesystem::path& path() const { return path_; }
  // Writes a filler file until the file system refuses with "No space left
  // on device", then gives `leave_free` bytes of it back.
  void fill(std::size_t leave_free = 0);
  // Removes the filler file: the space is free again.
  void empty();

 private:
  SmallFileSystem() = default;

  TempDir mount_point_;
  pid_t holder_ = -1;
  std::filesystem::path path_;
};

}  // namespace tvl_testing
