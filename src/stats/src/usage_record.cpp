#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "local_tm.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tvl_db/raw_keys.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/time_stamp.h"

namespace tavrel_lib::stats {
namespace {

using tvl_models::DailyUsage;

constexpr auto kRawSchema = tvl_models::json::schema<RawStats>(
    "RawStats",
    tvl_models::json::required("total_expansions", &RawStats::total_expansions),
    tvl_models::json::required("total_chars_saved", &RawStats::total_chars_saved),
    tvl_models::json::optional("last_used", &RawStats::last_used),
    tvl_models::json::required("daily_usage", &RawStats::daily_usage),
    tvl_models::json::required("snippet_usage", &RawStats::snippet_usage));

// The part of the record that readers of the counts alone need.
struct SnippetUsageView {
  std::map<std::string, std::uint64_t> snippet_usage;
};
constexpr auto kUsageViewSchema = tvl_models::json::schema<SnippetUsageView>(
    "RawStats", tvl_models::json::defaulted("snippet_usage", &SnippetUsageView::snippet_usage));

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, SnippetUsageView& out) {
  return tvl_models::json::read_record(r, out, kUsageViewSchema);
}

// Keeps the `limit` highest counts; among equal counts the map's order
// (byte order of the keys) decides.
void cut_to_most_used(std::map<std::string, std::uint64_t>& usage, std::size_t limit) {
  if (usage.size() <= limit) return;
  std::vector<std::pair<std::string, std::uint64_t>> pairs(usage.begin(), usage.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  pairs.resize(limit);
  usage = std::map<std::string, std::uint64_t>(std::make_move_iterator(pairs.begin()),
                                               std::make_move_iterator(pairs.end()));
}

}  // namespace

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, RawStats& out) {
  return tvl_models::json::read_record(r, out, kRawSchema);
}

void write_json(tvl_models::json::Writer& w, const RawStats& value) {
  tvl_models::json::write_record(w, value, kRawSchema);
}

std::string local_date(std::chrono::system_clock::time_point t) {
  const std::tm tm = local_tm(t);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string local_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long offset = local_tm(t).tm_gmtoff;
  // The wall-clock reading formatted as if it were UTC, then the real offset.
  std::string text = tvl_models::format_rfc3339(time_point_cast<nanoseconds>(t) + seconds(offset));
  text.resize(text.size() - std::string_view("+00:00").size());
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::expected<RawStats, std::string> load_raw_stats(const tvl_db::RawKeys& db) {
  auto stored = db.get(kStatsKey);
  if (!stored) return std::unexpected(stored.error().text());
  if (!*stored) return RawStats{};
  auto parsed = tvl_models::json::read_text<RawStats>(**stored);
  if (!parsed) return std::unexpected(parsed.error().text());
  return std::move(*parsed);
}

std::expected<void, std::string> reset_usage_stats(tvl_db::RawKeys& db) {
  auto removed = db.remove_key(kStatsKey);
  if (!removed) return std::unexpected(removed.error().text());
  return {};
}

tvl_models::json::Result<std::map<std::string, std::uint64_t>> read_snippet_usage(std::string_view text) {
  auto view = tvl_models::json::read_text<SnippetUsageView>(text);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::move(view->snippet_usage);
}

std::map<std::string, std::uint64_t> get_snippet_usage(const tvl_db::RawKeys& db) {
  auto loaded = load_raw_stats(db);
  if (!loaded) return {};
  return std::move(loaded->snippet_usage);
}

std::expected<void, std::string> record_expansion(tvl_db::RawKeys& db, std::string_view abbr,
                                                  std::uint64_t chars_saved,
                                                  std::chrono::system_clock::time_point now) {
  auto loaded = load_raw_stats(db);
  if (!loaded) return std::unexpected(loaded.error());
  RawStats& stats = *loaded;
  const std::string today = local_date(now);

  stats.total_expansions += 1;
  stats.total_chars_saved += chars_saved;
  stats.last_used = local_rfc3339(now);

  const auto day = std::find_if(stats.daily_usage.begin(), stats.daily_usage.end(),
                                [&](const DailyUsage& d) { return d.date == today; });
  if (day != stats.daily_usage.end()) {
    day->count += 1;
    day->chars_saved += chars_saved;
  } else {
    stats.daily_usage.push_back(DailyUsage{.date = today, .count = 1, .chars_saved = chars_saved});
  }

  // The instant moves back, not the calendar date: across a daylight-saving
  // change the cut-off date follows the local clock of that instant.
  const std::string cutoff = local_date(now - kDayRetention);
  std::erase_if(stats.daily_usage, [&](const DailyUsage& d) { return d.date < cutoff; });

  stats.snippet_usage[std::string(abbr)] += 1;
  cut_to_most_used(stats.snippet_usage, kMaxSnippetKeys);

  auto stored = db.put(kStatsKey, tvl_models::json::write_text(stats));
  if (!stored) return std::unexpected(stored.error().text());
  return {};
}

}  // namespace tavrel_lib::stats
