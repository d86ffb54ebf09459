#include "tvl_models/usage_stats.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kTopSchema = json::schema<TopSnippet>(
    "TopSnippet",
    json::required("abbr", &TopSnippet::abbr),
    json::required("count", &TopSnippet::count));

constexpr auto kDailySchema = json::schema<DailyUsage>(
    "DailyUsage",
    json::required("date", &DailyUsage::date),
    json::required("count", &DailyUsage::count),
    json::required("chars_saved", &DailyUsage::chars_saved));

constexpr auto kAchievementSchema = json::schema<Achievement>(
    "Achievement",
    json::required("id", &Achievement::id),
    json::required("name", &Achievement::name),
    json::required("description", &Achievement::description),
    json::required("unlocked", &Achievement::unlocked),
    json::optional("unlocked_at", &Achievement::unlocked_at),
    json::required("icon", &Achievement::icon));

using Stats = UsageStats;
constexpr auto kUsageStatsSchema = json::schema<Stats>(
    "UsageStats",
    json::required("total_expansions", &Stats::total_expansions),
    json::required("total_chars_saved", &Stats::total_chars_saved),
    json::required("today_expansions", &Stats::today_expansions),
    json::required("week_expansions", &Stats::week_expansions),
    json::required("month_expansions", &Stats::month_expansions),
    json::required("streak", &Stats::streak),
    json::optional("last_used", &Stats::last_used),
    json::required("top_snippets", &Stats::top_snippets),
    json::required("daily_trend", &Stats::daily_trend),
    json::required("achievements", &Stats::achievements));

}  // namespace

void write_json(json::Writer& w, const TopSnippet& value) { json::write_record(w, value, kTopSchema); }
std::string describe_json(json::TypeScript& ts, const TopSnippet*) {
  return json::describe_record(ts, kTopSchema);
}

json::Result<void> read_json(json::Reader& r, DailyUsage& out) {
  return json::read_record(r, out, kDailySchema);
}

void write_json(json::Writer& w, const DailyUsage& value) {
  json::write_record(w, value, kDailySchema);
}
std::string describe_json(json::TypeScript& ts, const DailyUsage*) {
  return json::describe_record(ts, kDailySchema);
}

void write_json(json::Writer& w, const Achievement& value) {
  json::write_record(w, value, kAchievementSchema);
}
std::string describe_json(json::TypeScript& ts, const Achievement*) {
  return json::describe_record(ts, kAchievementSchema);
}

void write_json(json::Writer& w, const UsageStats& value) {
  json::write_record(w, value, kUsageStatsSchema);
}
std::string describe_json(json::TypeScript& ts, const UsageStats*) {
  return json::describe_record(ts, kUsageStatsSchema);
}

std::string UsageStats::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
