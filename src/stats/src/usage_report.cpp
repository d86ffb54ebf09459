#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "local_tm.h"
#include "tavrel_lib/stats/usage_stats.h"

namespace tavrel_lib::stats {
namespace {

using std::chrono::system_clock;
using tvl_models::Achievement;
using tvl_models::DailyUsage;

constexpr std::chrono::seconds kDay{86'400};
constexpr std::chrono::seconds kTrendSpan{2'592'000};
constexpr std::size_t kTopSnippets = 20;

enum class Measure { kExpansions, kStreak, kCharsSaved };

struct AchievementRule {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view icon;
  Measure measure;
  std::uint64_t threshold;
};

constexpr std::array<AchievementRule, 13> kAchievements{{
    {"first_steps", "First Steps", "Complete 10 expansions", "\U0001F331", Measure::kExpansions, 10},
    {"century", "Century", "Complete 100 expansions", "\U0001F4AF", Measure::kExpansions, 100},
    {"expert", "Expert", "Complete 500 expansions", "\u2B50", Measure::kExpansions, 500},
    {"master", "Master", "Complete 1,000 expansions", "\U0001F3C6", Measure::kExpansions, 1000},
    {"legend", "Legend", "Complete 5,000 expansions", "\U0001F451", Measure::kExpansions, 5000},
    {"godlike", "Godlike", "Complete 10,000 expansions", "\U0001F31F", Measure::kExpansions, 10000},
    {"streak_3", "3-Day Streak", "Use for 3 consecutive days", "\U0001F525", Measure::kStreak, 3},
    {"streak_7", "Weekly Pro", "Use for 7 consecutive days", "\U0001F4C5", Measure::kStreak, 7},
    {"streak_30", "Monthly Champion", "Use for 30 consecutive days", "\U0001F5D3\uFE0F", Measure::kStreak, 30},
    {"streak_100", "100-Day Warrior", "Use for 100 consecutive days", "\U0001F4AA", Measure::kStreak, 100},
    {"chars_1k", "1K Saver", "Save 1,000 characters", "\U0001F4DD", Measure::kCharsSaved, 1000},
    {"chars_10k", "10K Efficiency", "Save 10,000 characters", "\U0001F4D6", Measure::kCharsSaved, 10000},
    {"chars_100k", "Efficiency Master", "Save 100,000 characters", "\U0001F4DA", Measure::kCharsSaved, 100000},
}};

// "%Y-%m-%d": a year of four digits, a month and a day of one or two, and
// the date must exist; anything else is none.
std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  auto number = [&](auto& out, std::size_t min_digits, std::size_t max_digits) {
    const char* start = at;
    auto [next, ec] = std::from_chars(at, std::min(end, at + max_digits), out);
    if (ec != std::errc{} || static_cast<std::size_t>(next - start) < min_digits || *start == '-' ||
        *start == '+') {
      return false;
    }
    at = next;
    return true;
  };
  auto dash = [&] { return at != end && *at++ == '-'; };
  if (!number(year, 4, 4) || !dash() || !number(month, 1, 2) || !dash() || !number(day, 1, 2) || at != end) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

std::uint32_t current_streak(const std::vector<DailyUsage>& days, system_clock::time_point now) {
  const std::string today = local_date(now);
  const std::string yesterday = local_date(now - kDay);
  std::vector<const DailyUsage*> sorted;
  sorted.reserve(days.size());
  for (const auto& d : days) sorted.push_back(&d);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->date > b->date; });

  const std::string& latest = sorted.front()->date;
  if (latest != today && latest != yesterday) return 0;
  auto expected = parse_date(latest);
  if (!expected) return 0;
  std::uint32_t streak = 0;
  for (const auto* entry : sorted) {
    const auto date = parse_date(entry->date);
    if (!date) continue;
    if (*date == *expected) {
      ++streak;
      *expected -= std::chrono::days{1};
    } else if (*date < *expected) {
      break;
    }
  }
  return streak;
}

}  // namespace

std::expected<tvl_models::UsageStats, std::string> get_usage_stats(const tvl_db::RawKeys& db,
                                                                    const Clock& clock) {
  auto loaded = load_raw_stats(db);
  if (!loaded) return std::unexpected(loaded.error());
  const RawStats& raw = *loaded;

  const auto now = clock();
  const std::string today = local_date(now);
  const std::tm now_tm = local_tm(now);
  const int from_monday = (now_tm.tm_wday + 6) % 7;
  const std::string week_start = local_date(now - from_monday * kDay);
  const std::string month_start = fmt::format("{}-{:02}-01", now_tm.tm_year + 1900, now_tm.tm_mon + 1);

  tvl_models::UsageStats out;
  out.total_expansions = raw.total_expansions;
  out.total_chars_saved = raw.total_chars_saved;
  out.last_used = raw.last_used;
  if (!raw.daily_usage.empty()) {
    const auto first_today = std::find_if(raw.daily_usage.begin(), raw.daily_usage.end(),
                                          [&](const DailyUsage& d) { return d.date == today; });
    if (first_today != raw.daily_usage.end()) out.today_expansions = first_today->count;
    for (const auto& d : raw.daily_usage) {
      if (d.date >= week_start) out.week_expansions += d.count;
      if (d.date >= month_start) out.month_expansions += d.count;
    }
    out.streak = current_streak(raw.daily_usage, clock());
  }

  std::vector<std::pair<std::string, std::uint64_t>> keys(raw.snippet_usage.begin(), raw.snippet_usage.end());
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (keys.size() > kTopSnippets) keys.resize(kTopSnippets);
  for (auto& [abbr, count] : keys) out.top_snippets.push_back({.abbr = std::move(abbr), .count = count});

  const std::string trend_cutoff = local_date(now - kTrendSpan);
  for (const auto& d : raw.daily_usage) {
    if (d.date >= trend_cutoff) out.daily_trend.push_back(d);
  }
  std::stable_sort(out.daily_trend.begin(), out.daily_trend.end(),
                   [](const DailyUsage& a, const DailyUsage& b) { return a.date < b.date; });

  for (const auto& rule : kAchievements) {
    std::uint64_t measure = 0;
    switch (rule.measure) {
      case Measure::kExpansions: measure = raw.total_expansions; break;
      case Measure::kStreak: measure = out.streak; break;
      case Measure::kCharsSaved: measure = raw.total_chars_saved; break;
    }
    out.achievements.push_back(Achievement{.id = std::string(rule.id),
                                           .name = std::string(rule.name),
                                           .description = std::string(rule.description),
                                           .unlocked = measure >= rule.threshold,
                                           .unlocked_at = std::nullopt,
                                           .icon = std::string(rule.icon)});
  }
  return out;
}

}  // namespace tavrel_lib::stats
