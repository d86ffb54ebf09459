#pragma once

// The fill-in requests waiting for the user: an expansion that needs the
// fill-in form is parked here under a fresh request id until the form is
// submitted or cancelled, or until a later request sweeps it out when it has
// waited more than 300 whole seconds. There is no timer: the sweep runs when
// a new request is made.
//
// Thread-safe: every operation takes one internal lock for a short, exclusive
// access (the executor inserts and sweeps; the submit and cancel commands take
// and remove from their own threads).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/config.h"
#include "tvl_models/trigger_entry.h"

namespace fillin_core::pending {

using Clock = std::chrono::steady_clock;
// The monotonic clock; tests give their own.
using NowFn = std::function<Clock::time_point()>;

struct PendingFillIn {
  tvl_models::Config config;  // the settings as they were when the form opened
  std::string content;
  std::string env;
  std::optional<tvl_models::TriggerEntry> entry;  // the expand path only
  Clock::time_point created_at{};                // set by insert
  std::uint64_t delete_count = 0;                // the inline-search text, else 0
  bool from_trigger = false;
  bool copy_only = false;
  // The expand path: the character typed after the abbreviation, in the
  // text after it; deleted with it.
  std::string typed_after;
};

// Entries older than this many whole seconds are swept out.
inline constexpr std::int64_t kExpirySeconds = 300;

// The answer for a request id that is not waiting (never issued, already
// answered, cancelled or swept).
struct NoPendingFillIn {
  std::string request_id;
  // "No pending FillIn found for: <id>"
  std::string text() const;
};

class PendingFillIns {
 public:
  explicit PendingFillIns(NowFn now = [] { return Clock::now(); });
  ~PendingFillIns();
  PendingFillIns(const PendingFillIns&) = delete;
  PendingFillIns& operator=(const PendingFillIns&) = delete;

  // Stores `fill_in` (stamping `created_at`) under `request_id`, replacing
  // an entry of the same id.
  void insert(const std::string& request_id, PendingFillIn fill_in);

  // Removes and returns the entry: a request is answered a single time.
  std::expected<PendingFillIn, NoPendingFillIn> take(const std::string& request_id);

  // Removes the entry of a cancelled request; false when there was none.
  bool cancel(const std::string& request_id);

  // Removes every entry older than 300 whole seconds (an entry of 300.9 s
  // stays) and returns their ids, for the log.
  std::vector<std::string> sweep_expired();

  std::size_t size() const;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

// A new request id: a random version-4 UUID, lowercase, 36 characters.
std::string new_request_id();

// The characters of the typed abbreviation still to delete when the answer is
// output: the abbreviation with its prefix, plus the character typed after
// it (`typed_after`); the entry's own count when the request did not come
// from a typed abbreviation.
std::uint64_t delete_count_for(const PendingFillIn& fill_in);

}  // namespace fillin_core::pending
