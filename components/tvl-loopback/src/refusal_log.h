#pragma once

// The log of connections a server closes at accept. A flood of them must
// not become a flood of lines: each reason and peer user gets one line a
// minute. The first refusal is logged at once; those that follow within the
// minute are counted, and the count is logged when the minute is over
// (which opens the next minute; a minute without refusals ends it, and the
// next refusal is again logged at once).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tvl_loopback {

enum class Refusal {
  kOtherUser,    // the peer runs as another user
  kUnknownUser,  // the kernel could not tell who the peer is
  kUserLimit,    // the peer's user has as many connections open as allowed
  kLimit,        // as many connections are open as allowed in all
};

class RefusalLog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kInterval{1};

  RefusalLog(std::string tag, std::string target) : tag_(std::move(tag)), target_(std::move(target)) {}

  // One connection from `peer` ("127.0.0.1:<port>") refused; `detail`
  // ends the line that tells the first of a minute.
  void refused(Refusal reason, uid_t user, std::string_view peer, std::string_view detail, TimePoint now);
  // Logs the counts of the minutes over by `now`. True while a minute is
  // still open, so that the caller looks again.
  bool flush(TimePoint now);

 private:
  struct Window {
    TimePoint start;
    std::size_t more = 0;  // refused since the window's line
  };

  bool roll(const std::pair<Refusal, uid_t>& key, Window& window, TimePoint now);

  std::string tag_;
  std::string target_;
  std::map<std::pair<Refusal, uid_t>, Window> windows_;
};

}  // namespace tvl_loopback
