#include "streamed_checksum.h"

#include <exception>
#include <utility>

namespace tvl_sync {

StreamedChecksum::StreamedChecksum() {
  try {
    digest_ = checksum_parts::digest_aside(kMostWaiting);
  } catch (const std::exception&) {
    // Not even a hash to be had: `finish` says there is no checksum.
  }
}

void StreamedChecksum::part(std::string& text) {
  if (!digest_) return;
  try {
    digest_->take(text);
  } catch (const std::exception&) {
    // The digest is lost: the writer goes on, and `finish` says so.
    digest_.reset();
  }
}

void StreamedChecksum::ended(bool whole) { whole_ = whole; }

std::optional<std::string> StreamedChecksum::finish() {
  const auto digest = std::move(digest_);
  if (!digest) return std::nullopt;
  std::optional<std::string> hex;
  try {
    hex = digest->hex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!whole_) return std::nullopt;
  return hex;
}

}  // namespace tvl_sync
