#include "fillin_core/pending.h"

#include <map>
#include <mutex>

#include "tvl_models/record_key.h"
#include "unicode.h"

namespace fillin_core::pending {

std::string NoPendingFillIn::text() const { return "No pending FillIn found for: " + request_id; }

struct PendingFillIns::State {
  explicit State(NowFn clock) : now(std::move(clock)) {}
  const NowFn now;
  mutable std::mutex mutex;
  std::map<std::string, PendingFillIn> entries;
};

PendingFillIns::PendingFillIns(NowFn now) : state_(std::make_unique<State>(std::move(now))) {}

PendingFillIns::~PendingFillIns() = default;

void PendingFillIns::insert(const std::string& request_id, PendingFillIn fill_in) {
  fill_in.created_at = state_->now();
  const std::lock_guard lock(state_->mutex);
  state_->entries.insert_or_assign(request_id, std::move(fill_in));
}

std::expected<PendingFillIn, NoPendingFillIn> PendingFillIns::take(const std::string& request_id) {
  const std::lock_guard lock(state_->mutex);
  const auto it = state_->entries.find(request_id);
  if (it == state_->entries.end()) return std::unexpected(NoPendingFillIn{request_id});
  PendingFillIn out = std::move(it->second);
  state_->entries.erase(it);
  return out;
}

bool PendingFillIns::cancel(const std::string& request_id) {
  const std::lock_guard lock(state_->mutex);
  return state_->entries.erase(request_id) > 0;
}

std::vector<std::string> PendingFillIns::sweep_expired() {
  std::vector<std::string> removed;
  const std::lock_guard lock(state_->mutex);
  const auto now = state_->now();
  for (auto it = state_->entries.begin(); it != state_->entries.end();) {
    // A clock that reads earlier than the entry gives age zero.
    const auto age = now > it->second.created_at
                         ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second.created_at)
                         : std::chrono::seconds(0);
    if (age.count() > kExpirySeconds) {
      removed.push_back(it->first);
      it = state_->entries.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::size_t PendingFillIns::size() const {
  const std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::string new_request_id() { return tvl_models::new_uuid(); }

std::uint64_t delete_count_for(const PendingFillIn& fill_in) {
  if (!fill_in.from_trigger) return fill_in.delete_count;
  if (!fill_in.entry) return 0;
  // Exactly what was typed: the abbreviation and the character after it.
  return unicode::char_count(fill_in.entry->abbr_prefix()) + unicode::char_count(fill_in.typed_after);
}

}  // namespace fillin_core::pending
