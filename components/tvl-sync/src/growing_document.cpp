#include "growing_document.h"

#include <algorithm>
#include <cstring>

namespace tvl_sync {

void GrowingDocument::expect(std::size_t size) {
  // Grown by doubling instead, a large document is copied again each time
  // and takes half as much memory again while it is.
  const std::lock_guard lock(mutex_);
  if (text_.size() == 0) text_ = tvl_models::json::PaddedText::with_room(size);
}

std::string GrowingDocument::take() {
  std::string whole(text_.view());
  text_ = tvl_models::json::PaddedText();
  return whole;
}

bool GrowingDocument::append(std::string_view part) {
  {
    const std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    text_.append(part);
  }
  grown_.notify_all();
  return true;
}

void GrowingDocument::end(bool whole) {
  {
    const std::lock_guard lock(mutex_);
    state_ = whole ? State::kWhole : State::kFailed;
  }
  grown_.notify_all();
}

void GrowingDocument::abandon() {
  const std::lock_guard lock(mutex_);
  abandoned_ = true;
}

bool GrowingDocument::wait_for_start() {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return text_.size() != 0 || state_ != State::kWriting; });
  return state_ != State::kFailed;
}

std::optional<std::size_t> GrowingDocument::read(std::span<char> room) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return sent_ < text_.size() || state_ != State::kWriting; });
  if (state_ == State::kFailed) return std::nullopt;
  const std::size_t n = std::min(room.size(), text_.size() - sent_);
  std::memcpy(room.data(), text_.view().data() + sent_, n);
  sent_ += n;
  return n;
}

bool GrowingDocument::copy_out(std::size_t from, std::size_t to, std::string& into) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return text_.size() >= to || state_ != State::kWriting; });
  if (text_.size() < to || from > to) return false;
  into.append(text_.view().substr(from, to - from));
  return true;
}

bool GrowingDocument::restart() {
  const std::lock_guard lock(mutex_);
  sent_ = 0;
  return state_ != State::kFailed;
}

}  // namespace tvl_sync
