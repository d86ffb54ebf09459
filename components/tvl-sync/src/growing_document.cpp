#include "growing_document.h"

#include <algorithm>
#include <cstring>

namespace tvl_sync {

namespace {

// Parts let go and kept for the next ones: about the sender's lead.
constexpr std::size_t kSpareParts = 10;

}  // namespace

void GrowingDocument::hold_whole() {
  const std::lock_guard lock(mutex_);
  whole_held_ = true;
}

bool GrowingDocument::append(std::string& part) {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [&] { return abandoned_ || whole_held_ || written_ - sent_ <= kAhead; });
  if (abandoned_) return false;
  if (part.empty()) return true;
  const std::size_t size = part.size();
  const std::size_t room = part.capacity();
  parts_.push_back({written_, std::move(part)});
  written_ += size;
  std::string next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  grown_.notify_all();
  // Made room for outside the lock, so that the writer's next part grows
  // no more than this one did.
  next.clear();
  next.reserve(room);
  part = std::move(next);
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
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  taken_.notify_all();
}

std::size_t GrowingDocument::size() {
  const std::lock_guard lock(mutex_);
  return written_;
}

bool GrowingDocument::restart_refused() {
  const std::lock_guard lock(mutex_);
  return restart_refused_;
}

bool GrowingDocument::wait_for_start() {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return written_ != 0 || state_ != State::kWriting; });
  return state_ != State::kFailed;
}

void GrowingDocument::let_go() {
  if (whole_held_) return;
  while (!parts_.empty() && written_ - parts_.front().from > kHeld &&
         parts_.front().from + parts_.front().text.size() <= sent_) {
    if (spare_.size() < kSpareParts) spare_.push_back(std::move(parts_.front().text));
    parts_.pop_front();
  }
}

void GrowingDocument::copy_held(std::size_t from, std::size_t to, char* out) const {
  // The parts lie in order, each starting where the one before ends.
  auto part = std::upper_bound(parts_.begin(), parts_.end(), from,
                               [](std::size_t at, const Part& p) { return at < p.from; });
  --part;
  while (from < to) {
    const std::size_t offset = from - part->from;
    const std::size_t n = std::min(to - from, part->text.size() - offset);
    std::memcpy(out, part->text.data() + offset, n);
    out += n;
    from += n;
    ++part;
  }
}

std::optional<std::size_t> GrowingDocument::read(std::span<char> room) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return sent_ < written_ || state_ != State::kWriting; });
  if (state_ == State::kFailed) return std::nullopt;
  const std::size_t n = std::min(room.size(), written_ - sent_);
  if (n == 0) return 0;
  copy_held(sent_, sent_ + n, room.data());
  sent_ += n;
  let_go();
  lock.unlock();
  taken_.notify_all();
  return n;
}

bool GrowingDocument::restart() {
  const std::lock_guard lock(mutex_);
  if (state_ == State::kFailed) return false;
  if (written_ != 0 && (parts_.empty() || parts_.front().from != 0)) {
    restart_refused_ = true;
    return false;
  }
  sent_ = 0;
  return true;
}

}  // namespace tvl_sync
