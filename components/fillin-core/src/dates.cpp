#include "fillin_core/dates.h"

#include <array>

#include <fmt/format.h>

namespace fillin_core::dates {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The tokens in the order they are tried at each place: the longer of two
// that share a start first.
constexpr std::array<std::string_view, 20> kTokens = {"YYYY", "YY", "MMMM", "MMM", "MM", "M", "dddd",
                                                      "ddd",  "DD", "D",    "HH",  "H",  "hh", "h",
                                                      "mm",   "m",  "ss",   "s",   "A",  "a"};

std::string token_value(std::string_view token, const std::tm& t) {
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  const auto month = kMonths[static_cast<std::size_t>(t.tm_mon % 12)];
  const auto day = kDays[static_cast<std::size_t>(t.tm_wday % 7)];
  if (token == "YYYY") return fmt::format("{:04}", t.tm_year + 1900);
  if (token == "YY") return fmt::format("{:02}", (t.tm_year + 1900) % 100);
  if (token == "MMMM") return std::string(month);
  if (token == "MMM") return std::string(month.substr(0, 3));
  if (token == "MM") return fmt::format("{:02}", t.tm_mon + 1);
  if (token == "M") return fmt::format("{}", t.tm_mon + 1);
  if (token == "dddd") return std::string(day);
  if (token == "ddd") return std::string(day.substr(0, 3));
  if (token == "DD") return fmt::format("{:02}", t.tm_mday);
  if (token == "D") return fmt::format("{}", t.tm_mday);
  if (token == "HH") return fmt::format("{:02}", t.tm_hour);
  if (token == "H") return fmt::format("{}", t.tm_hour);
  if (token == "hh") return fmt::format("{:02}", hour12);
  if (token == "h") return fmt::format("{}", hour12);
  if (token == "mm") return fmt::format("{:02}", t.tm_min);
  if (token == "m") return fmt::format("{}", t.tm_min);
  if (token == "ss") return fmt::format("{:02}", t.tm_sec);
  if (token == "s") return fmt::format("{}", t.tm_sec);
  if (token == "A") return t.tm_hour < 12 ? "AM" : "PM";
  return t.tm_hour < 12 ? "am" : "pm";
}

std::string strftime_text(const std::tm& when, std::string_view format) {
  const std::string pattern(format);
  // strftime gives 0 both for an empty result and for a buffer too small:
  // a longer buffer is tried a few times before the result is taken as empty.
  for (std::size_t size = 64; size <= 64 * 1024; size *= 8) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &when);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

}  // namespace

std::string format_date(const std::tm& when, std::string_view format) {
  if (format.find('%') != std::string_view::npos) return strftime_text(when, format);
  std::string out;
  std::size_t at = 0;
  while (at < format.size()) {
    if (format[at] == '[') {
      const auto close = format.find(']', at + 1);
      if (close != std::string_view::npos) {
        out += format.substr(at + 1, close - at - 1);
        at = close + 1;
        continue;
      }
    }
    std::string_view matched;
    for (const auto token : kTokens) {
      if (format.substr(at, token.size()) == token) {
        matched = token;
        break;
      }
    }
    if (matched.empty()) {
      out += format[at++];
      continue;
    }
    out += token_value(matched, when);
    at += matched.size();
  }
  return out;
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void fill_dates(std::vector<FillInVariable>& variables, const std::tm& when) {
  for (auto& v : variables) {
    if (v.varType != FillInType::date || v.value || v.default_) continue;
    v.value = format_date(when, v.format && !v.format->empty() ? std::string_view(*v.format) : kDefaultFormat);
  }
}

}  // namespace fillin_core::dates
