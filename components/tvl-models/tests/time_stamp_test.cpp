#include <gtest/gtest.h>

#include "tvl_models/time_stamp.h"

namespace tvl_models {
namespace {
// A namespace of its own keeps the directive out of the files the test build
// compiles after this one.
namespace time_stamp_tests {

using namespace std::chrono;

TEST(TimeStamp, FractionDigitsAndSuffix) {
  const TimePoint base = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  EXPECT_EQ(format_rfc3339(base), "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339(base, UtcSuffix::kZ), "2024-01-02T03:04:05Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds{120}), "2024-01-02T03:04:05.120+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds{1}), "2024-01-02T03:04:05.000001+00:00");
  EXPECT_EQ(format_rfc3339(base + nanoseconds{5}), "2024-01-02T03:04:05.000000005+00:00");
  const std::string now = now_rfc3339();
  EXPECT_TRUE(now.ends_with("+00:00"));
  EXPECT_TRUE(parse_rfc3339(now).has_value());
}

// Every field at its widest and narrowest, on both sides of 1970 and near
// both ends of what a time point holds; each reads back as itself.
TEST(TimeStamp, EveryFieldKeepsItsDigits) {
  const struct {
    TimePoint time;
    const char* text;
  } cases[] = {
      {TimePoint{}, "1970-01-01T00:00:00Z"},
      {TimePoint{} - nanoseconds{1}, "1969-12-31T23:59:59.999999999Z"},
      {sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
       "2024-02-29T23:59:59.999Z"},
      {sys_days{year{2000} / 3 / 1} + microseconds{10}, "2000-03-01T00:00:00.000010Z"},
      {sys_days{year{1999} / 12 / 31} + hours{9} + nanoseconds{100}, "1999-12-31T09:00:00.000000100Z"},
      {sys_days{year{1678} / 1 / 1} + nanoseconds{1}, "1678-01-01T00:00:00.000000001Z"},
      {sys_days{year{2262} / 4 / 11} + hours{23} + minutes{47} + seconds{15} + nanoseconds{854'775'807},
       "2262-04-11T23:47:15.854775807Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.time, UtcSuffix::kZ), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.time) << c.text;
  }
}

TEST(TimeStamp, ParsesAnyRfc3339Form) {
  const TimePoint expected = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  EXPECT_EQ(parse_rfc3339("2024-01-02T03:04:05Z"), expected);
  EXPECT_EQ(parse_rfc3339("2024-01-02t03:04:05.000+00:00"), expected);
  EXPECT_EQ(parse_rfc3339("2024-01-02T05:04:05+02:00"), expected);
  EXPECT_EQ(parse_rfc3339("2024-01-01T23:04:05.5-04:00"), expected + milliseconds{500});
  for (const char* bad : {"", "2024-01-02", "2024-13-02T03:04:05Z", "2024-02-30T03:04:05Z",
                          "2024-01-02T03:04:05", "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05Zx",
                          "not a date",
                          // Outside what a nanosecond time point holds: refused, not wrapped.
                          "9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z", "1000-01-01T00:00:00Z"}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
  EXPECT_TRUE(parse_rfc3339("2262-04-11T00:00:00Z").has_value());
  EXPECT_TRUE(parse_rfc3339("1678-01-01T00:00:00Z").has_value());
}

}  // namespace time_stamp_tests
}  // namespace
}  // namespace tvl_models
