#include "pasteboard/headless_pasteboard.h"

#include <mutex>

#include "contents_forms.h"

namespace pasteboard {

struct HeadlessPasteboard::State {
  mutable std::mutex mutex;
  Contents contents;
  std::vector<Contents> writes;
  std::uint64_t changes = 0;
  bool reachable = true;
};

HeadlessPasteboard::HeadlessPasteboard() : state_(std::make_unique<State>()) {}

HeadlessPasteboard::~HeadlessPasteboard() = default;

std::expected<Contents, PasteboardError> HeadlessPasteboard::read(unsigned kinds) {
  std::lock_guard lock(state_->mutex);
  if (!state_->reachable) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  return only_kinds(state_->contents, kinds);
}

std::expected<std::uint64_t, PasteboardError> HeadlessPasteboard::write(const Contents& contents) {
  std::lock_guard lock(state_->mutex);
  if (!state_->reachable) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  if (contents.image && contents.image->rgba.size() !=
                            std::size_t{contents.image->width} * contents.image->height * 4) {
    return std::unexpected(PasteboardError{"the image's pixels do not match its size"});
  }
  state_->contents = contents;
  state_->writes.push_back(contents);
  return ++state_->changes;
}

std::uint64_t HeadlessPasteboard::change_count() {
  std::lock_guard lock(state_->mutex);
  return state_->changes;
}

std::expected<std::vector<std::string>, PasteboardError> HeadlessPasteboard::targets() {
  std::lock_guard lock(state_->mutex);
  if (!state_->reachable) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  return offered_targets(state_->contents);
}

std::expected<std::optional<std::string>, PasteboardError> HeadlessPasteboard::read_target(std::string_view target) {
  std::lock_guard lock(state_->mutex);
  if (!state_->reachable) return std::unexpected(PasteboardError{"the clipboard cannot be reached"});
  std::string png;
  if (state_->contents.image && target == "image/png") {
    auto encoded = encode_png(*state_->contents.image);
    if (!encoded) return std::unexpected(encoded.error());
    png = std::move(*encoded);
  }
  return offered_form(state_->contents, png, target);
}

void HeadlessPasteboard::copy_from_elsewhere(Contents contents) {
  std::lock_guard lock(state_->mutex);
  state_->contents = std::move(contents);
  ++state_->changes;
}

void HeadlessPasteboard::set_reachable(bool reachable) {
  std::lock_guard lock(state_->mutex);
  state_->reachable = reachable;
}

Contents HeadlessPasteboard::contents() const {
  std::lock_guard lock(state_->mutex);
  return state_->contents;
}

std::vector<Contents> HeadlessPasteboard::writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

}  // namespace pasteboard
