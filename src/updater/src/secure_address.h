#pragma once

#include <string_view>

namespace updater {

// Feeds and packages come over https; plain http only from the loopback
// address, where local test feeds run.
inline bool secure(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://127.0.0.1:") ||
         url.starts_with("http://127.0.0.1/") || url.starts_with("http://localhost:");
}

}  // namespace updater
