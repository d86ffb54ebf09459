#include "fillin_core/pending.h"

#include "tvl_models/record_key.h"
#include "unicode.h"

namespace fillin_core::pending {

std::string NoPendingFillIn::text() const { return "No pending FillIn found for: " + request_id; }

PendingFillIns::PendingFillIns(NowFn now) : now_(std::move(now)) {}

void PendingFillIns::insert(const std::string& request_id, PendingFillIn fill_in) {
  fill_in.created_at = now_();
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(request_id, std::move(fill_in));
}

std::expected<PendingFillIn, NoPendingFillIn> PendingFillIns::take(const std::string& request_id) {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(request_id);
  if (it == entries_.end()) return std::unexpected(NoPendingFillIn{request_id});
  PendingFillIn out = std::move(it->second);
  entries_.erase(it);
  return out;
}

bool PendingFillIns::cancel(const std::string& request_id) {
  const std::lock_guard lock(mutex_);
  return entries_.erase(request_id) > 0;
}

std::vector<std::string> PendingFillIns::sweep_expired() {
  std::vector<std::string> removed;
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A clock that reads earlier than the entry gives age zero.
    const auto age = now > it->second.created_at
                         ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second.created_at)
                         : std::chrono::seconds(0);
    if (age.count() > kExpirySeconds) {
      removed.push_back(it->first);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::size_t PendingFillIns::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string new_request_id() { return tvl_models::new_uuid(); }

std::uint64_t delete_count_for(const PendingFillIn& fill_in) {
  if (!fill_in.from_trigger) return fill_in.delete_count;
  if (!fill_in.entry) return 0;
  std::uint64_t count = unicode::char_count(fill_in.entry->abbr_prefix);
  if (fill_in.entry->effective_enable_trigger_key && !fill_in.config.keep_trigger_key) ++count;
  return count;
}

}  // namespace fillin_core::pending
