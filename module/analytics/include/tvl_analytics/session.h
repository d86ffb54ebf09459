#pragma once

// The analytics session and the event object. A session lasts while events
// keep coming: more than four hours without one starts a new session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tvl_analytics/system_props.h"

namespace analytics {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

inline constexpr std::chrono::seconds kSessionIdle{14'400};

struct AnalyticsSession {
  std::string id;
  SystemTime last_activity;

  // A session begun at `now`: its id is the Unix seconds followed by
  // `random` (below 100,000,000) in eight digits.
  static AnalyticsSession begin(SystemTime now, std::uint32_t random);
  // The same with a draw from the system's secure generator.
  static AnalyticsSession begin_now();

  // The session for an event at `now`: renewed (through `renew`) when more
  // than the idle limit has passed since the last event, else kept with its
  // activity moved to `now` (a clock set back keeps it too). Returns the id.
  template <typename Renew>
  const std::string& touch(SystemTime now, Renew&& renew) {
    if (now - last_activity > kSessionIdle) {
      *this = renew();
    } else {
      last_activity = now;
    }
    return id;
  }
};

// RFC 3339 in UTC with only the fraction digits the time needs
// ("2023-11-14T22:13:20Z", "…:20.5Z", "…:20.123456789Z").
std::string rfc3339(SystemTime time);

// One event object: "eventName", "props" (null when none), "sessionId",
// "systemProps", "timestamp".
nlohmann::json event_object(std::string_view name, std::optional<nlohmann::json> props,
                            const std::string& session_id, const nlohmann::json& system_props,
                            SystemTime at);

}  // namespace analytics
