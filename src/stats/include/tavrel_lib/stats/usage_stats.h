#pragma once

// The local usage statistics: one record in the store under
// "tavrel_usage_stats" counting expansions in total, per local calendar day
// (the last 90 days) and per abbreviation (the 50 most used), and the report
// the statistics view shows, derived from it on every call.
//
// Dates are local calendar dates of the process's time zone ("TZ"), written
// "%Y-%m-%d" so that byte order is calendar order. Every operation that needs
// the time is handed it, so a caller (and a test) chooses the clock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/usage_stats.h"

namespace tvl_db {
class RawKeys;
}

namespace tavrel_lib::stats {

inline constexpr std::string_view kStatsKey = "tavrel_usage_stats";
// Day entries older than the local date this long before a recording go.
inline constexpr std::chrono::seconds kDayRetention{7'776'000};
inline constexpr std::size_t kMaxSnippetKeys = 50;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The stored record; snake_case keys in this order.
struct RawStats {
  std::uint64_t total_expansions = 0;
  std::uint64_t total_chars_saved = 0;
  std::optional<std::string> last_used;  // local RFC 3339 with the offset
  std::vector<tvl_models::DailyUsage> daily_usage;  // in the order days were first used
  std::map<std::string, std::uint64_t> snippet_usage;

  bool operator==(const RawStats&) const = default;
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, RawStats& out);
void write_json(tvl_models::json::Writer& w, const RawStats& value);

// The stored record, the empty record when none is stored, or the store's
// or the JSON reader's error text. The stored value is never touched.
std::expected<RawStats, std::string> load_raw_stats(const tvl_db::RawKeys& db);
// Removes the stored record (no record is no error).
std::expected<void, std::string> reset_usage_stats(tvl_db::RawKeys& db);
// The per-abbreviation counts of a stored record's text, read leniently for
// readers that need nothing else: only "snippet_usage" is read (every other
// member is skipped whatever its value; absent, the map is empty); in the
// array form the first element is the map. Other errors as the record's
// reader ("struct RawStats" expected, a repeated member, trailing text).
tvl_models::json::Result<std::map<std::string, std::uint64_t>> read_snippet_usage(std::string_view text);
// The per-abbreviation counts; empty when the record cannot be loaded.
std::map<std::string, std::uint64_t> get_snippet_usage(const tvl_db::RawKeys& db);

// Applies one expansion at `now` to the stored record: totals, the day
// entry, pruning of old days, the abbreviation count cut back to 50 keys.
// The caller serialises recordings (the worker does).
std::expected<void, std::string> record_expansion(tvl_db::RawKeys& db, std::string_view abbr,
                                                  std::uint64_t chars_saved,
                                                  std::chrono::system_clock::time_point now);

// The report, computed from one read of the record; reads the clock twice
// (the period figures and the trend, then the streak).
std::expected<tvl_models::UsageStats, std::string> get_usage_stats(const tvl_db::RawKeys& db,
                                                                    const Clock& clock);

// Local calendar helpers, exposed for the report and the tests.
std::string local_date(std::chrono::system_clock::time_point t);
std::string local_rfc3339(std::chrono::system_clock::time_point t);

}  // namespace tavrel_lib::stats
