#include "tvl_analytics/session.h"

#include <fmt/format.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace analytics {

AnalyticsSession AnalyticsSession::begin(SystemTime now, std::uint32_t random) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  if (seconds < 0) throw std::runtime_error("the system clock is before 1970");
  return {.id = fmt::format("{}{:08}", seconds, random % 100'000'000u), .last_activity = now};
}

AnalyticsSession AnalyticsSession::begin_now() {
  if (sodium_init() < 0) throw std::runtime_error("no secure random generator");
  return begin(std::chrono::system_clock::now(), randombytes_uniform(100'000'000u));
}

std::string rfc3339(SystemTime time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<nanoseconds>(time - day)};
  const int y = static_cast<int>(date.year());
  if (y < 0 || y > 9999) throw std::runtime_error("a time outside the years 0 to 9999");
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()), clock.hours().count(),
                                clock.minutes().count(), clock.seconds().count());
  if (const auto nanos = clock.subseconds().count(); nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

nlohmann::json event_object(std::string_view name, std::optional<nlohmann::json> props,
                            const std::string& session_id, const nlohmann::json& system_props,
                            SystemTime at) {
  nlohmann::json event = nlohmann::json::object();
  event["timestamp"] = rfc3339(at);
  event["sessionId"] = session_id;
  event["eventName"] = name;
  event["systemProps"] = system_props;
  event["props"] = props ? std::move(*props) : nlohmann::json(nullptr);
  return event;
}

}  // namespace analytics
