// Sessions, timestamps and the written event object.
#include "tvl_analytics/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace analytics {
namespace {

using namespace std::chrono_literals;

SystemTime at_unix(std::chrono::nanoseconds since_epoch) { return SystemTime(since_epoch); }

TEST(AnalyticsSession, IdIsSecondsThenEightDigits) {
  const auto session = AnalyticsSession::begin(at_unix(1'700'000'000s), 42);
  EXPECT_EQ(session.id, "170000000000000042");
  EXPECT_EQ(session.id.size(), 18u);
  EXPECT_EQ(AnalyticsSession::begin(at_unix(1'700'000'000s + 999ms), 99'999'999).id, "170000000099999999");
  const auto now = AnalyticsSession::begin_now();
  EXPECT_EQ(now.id.size(), 18u);
  EXPECT_EQ(now.id.find_first_not_of("0123456789"), std::string::npos);
}

TEST(AnalyticsSession, RenewedOnlyAfterMoreThanFourIdleHours) {
  const auto start = at_unix(1'700'000'000s);
  int renewals = 0;
  const auto renew = [&] {
    ++renewals;
    return AnalyticsSession::begin(start + 10h, 7);
  };
  auto session = AnalyticsSession::begin(start, 42);
  // Exactly the limit keeps the session and moves its activity.
  EXPECT_EQ(session.touch(start + 14'400s, renew), "170000000000000042");
  EXPECT_EQ(session.last_activity, start + 14'400s);
  // A clock set back keeps it too.
  EXPECT_EQ(session.touch(start - 1h, renew), "170000000000000042");
  EXPECT_EQ(session.last_activity, start - 1h);
  EXPECT_EQ(renewals, 0);
  // One nanosecond past the limit makes a new one.
  session.last_activity = start;
  EXPECT_EQ(session.touch(start + 14'400s + 1ns, renew), "170003600000000007");
  EXPECT_EQ(renewals, 1);
}

TEST(AnalyticsEvent, TimestampFractionOnlyAsLongAsNeeded) {
  const struct {
    std::chrono::nanoseconds after;
    const char* text;
  } cases[] = {
      {0ns, "2023-11-14T22:13:20Z"},
      {500ms, "2023-11-14T22:13:20.5Z"},
      {123'456'789ns, "2023-11-14T22:13:20.123456789Z"},
      {120ms, "2023-11-14T22:13:20.12Z"},
      {1ns, "2023-11-14T22:13:20.000000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(at_unix(1'700'000'000s + c.after)), c.text);
  EXPECT_EQ(rfc3339(at_unix(0s)), "1970-01-01T00:00:00Z");
}

TEST(AnalyticsEvent, WrittenKeysInByteOrder) {
  const nlohmann::json props{{"zeta", 1}, {"Alpha", true}, {"beta", {{"y", 1}, {"x", 2}}}};
  const auto event = event_object("app_started", props, "170000000000000042",
                                  system_props_object(SystemProps{.os_name = "Linux"}, "1.2.3"),
                                  at_unix(1'700'000'000s));
  EXPECT_EQ(event.dump(),
            R"({"eventName":"app_started","props":{"Alpha":true,"beta":{"x":2,"y":1},"zeta":1},)"
            R"("sessionId":"170000000000000042","systemProps":{"appVersion":"1.2.3","engineName":"WebKit",)"
            R"("engineVersion":"","isDebug":false,"locale":"","osName":"Linux","osVersion":"",)"
            R"("sdkVersion":"orvaneanalytics@1.0.0"},"timestamp":"2023-11-14T22:13:20Z"})");
  EXPECT_TRUE(event_object("x", std::nullopt, "1", nlohmann::json::object(), at_unix(0s))["props"].is_null());
}

}  // namespace
}  // namespace analytics
