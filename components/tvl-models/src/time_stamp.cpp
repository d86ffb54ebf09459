#include "tvl_models/time_stamp.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tvl_models {

namespace {

// `value` in `width` decimal digits, leading zeros kept, at `out`.
char* put_digits(char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

// Written digit by digit: a back-up writes one for every clipboard entry
// and file, and formatting them through fmt took a tenth of its writing.
// A time point holds years 1677 to 2262 only, always four digits.
std::string format_rfc3339(TimePoint time, UtcSuffix suffix) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<nanoseconds> clock{time - day};
  // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+00:00"
  char text[36];
  char* at = put_digits(text, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(ymd.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(ymd.day()), 2);
  *at++ = 'T';
  at = put_digits(at, static_cast<std::uint64_t>(clock.hours().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(clock.minutes().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(clock.seconds().count()), 2);
  const auto nanos = static_cast<std::uint64_t>(clock.subseconds().count());
  if (nanos != 0) {
    *at++ = '.';
    if (nanos % 1'000'000 == 0) {
      at = put_digits(at, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      at = put_digits(at, nanos / 1'000, 6);
    } else {
      at = put_digits(at, nanos, 9);
    }
  }
  const std::string_view zone = suffix == UtcSuffix::kZ ? "Z" : "+00:00";
  std::copy(zone.begin(), zone.end(), at);
  at += zone.size();
  return std::string(text, at);
}

std::string now_rfc3339(UtcSuffix suffix) {
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now()),
                        suffix);
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  auto number = [&](std::size_t width, int& out) {
    if (text.size() < at + width) return false;
    for (std::size_t i = 0; i < width; ++i) {
      if (text[at + i] < '0' || text[at + i] > '9') return false;
    }
    std::from_chars(text.data() + at, text.data() + at + width, out);
    at += width;
    return true;
  };
  auto expect = [&](std::string_view chars) {
    if (at >= text.size() || chars.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(4, year) || !expect("-") || !number(2, month) || !expect("-") || !number(2, day) ||
      !expect("Tt ") || !number(2, hour) || !expect(":") || !number(2, minute) || !expect(":") ||
      !number(2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                 std::chrono::day{static_cast<unsigned>(day)}};
  // A leap second (60) is accepted and counts as the next second.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  minutes offset{0};
  if (expect("Zz")) {
    // UTC
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    int oh = 0, om = 0;
    if (!number(2, oh) || !expect(":") || !number(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Time points count nanoseconds in 64 bits, about 292 years either side of
  // 1970: a time outside that range is refused rather than wrapped around.
  const sys_seconds whole = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - offset;
  constexpr auto kLatest = duration_cast<seconds>(TimePoint::duration::max()) - seconds{1};
  constexpr auto kEarliest = duration_cast<seconds>(TimePoint::duration::min()) + seconds{1};
  if (whole.time_since_epoch() > kLatest || whole.time_since_epoch() < kEarliest) return std::nullopt;
  return TimePoint{whole} + nanoseconds{fraction};
}

}  // namespace tvl_models
