#include "pasteboard/headless_pasteboard.h"

namespace pasteboard {

std::expected<Contents, PasteboardError> HeadlessPasteboard::read(unsigned kinds) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  return only_kinds(contents_, kinds);
}

std::expected<std::uint64_t, PasteboardError> HeadlessPasteboard::write(const Contents& contents) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  if (contents.image && contents.image->rgba.size() !=
                            std::size_t{contents.image->width} * contents.image->height * 4) {
    return std::unexpected(PasteboardError{"the image's pixels do not match its size"});
  }
  contents_ = contents;
  writes_.push_back(contents);
  return ++changes_;
}

std::uint64_t HeadlessPasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return changes_;
}

void HeadlessPasteboard::copy_from_elsewhere(Contents contents) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
  ++changes_;
}

void HeadlessPasteboard::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

Contents HeadlessPasteboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::vector<Contents> HeadlessPasteboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace pasteboard
