#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tavrel_lib::logs {

// Writes all of `data` to `fd`, going on after a short write or an
// interruption; 0 or the errno. Async-signal-safe.
inline int write_all(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, next, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace tavrel_lib::logs
