#pragma once

// The waits of the person's keys on a panel that takes them as it opens.
// From the opening on they are held until the panel's search field has
// the keyboard: typed on from the hot key, they reached the panel before
// its page had put the keys in the field, and were lost; the page says
// when the field has them. The holds themselves are the callers', each
// taken and given back inside one call (which keeps the hook the hold
// belongs to for as long); this only tells the waits when to end. A new
// wait ends an earlier one. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tavrel_lib::windows {

class OpeningKeys {
 public:
  // A new wait, which ends any earlier one; its number.
  std::uint64_t begin();
  // The page said its field, emptied for the wait `which` (a number
  // `begin` gave it), has the keys: that wait may end while it is the
  // latest. A word on an earlier one, whose field a later opening empties
  // again, or on one not begun, changes nothing.
  void page_ready(std::uint64_t which);
  // Ends the current wait (what it waited for has come another way).
  void end() { (void)begin(); }
  // Returns once the page said its field has the keys and `has_keys`
  // holds, once `gone` holds (when given: the panel went meanwhile), once
  // a newer wait than `which` began, or after `limit`. Looks every 10 ms.
  void wait(std::uint64_t which, const std::function<bool()>& has_keys, std::chrono::milliseconds limit,
            const std::function<bool()>& gone = {});
  // As `wait`, for whichever wait is the latest: one begun meanwhile
  // empties the field again, and the keys wait for the page's word on it.
  void wait_latest(const std::function<bool()>& has_keys, std::chrono::milliseconds limit,
                   const std::function<bool()>& gone = {});

 private:
  // `wait`, for `which` when given, else for the latest.
  void wait_for(std::optional<std::uint64_t> which, const std::function<bool()>& has_keys,
                std::chrono::milliseconds limit, const std::function<bool()>& gone);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t wait_ = 0;
  bool ready_ = false;
};

}  // namespace tavrel_lib::windows
