#pragma once

// The local usage statistics as `get_usage_stats` answers them, in
// snake_case keys. `DailyUsage` is also the element of the stored
// statistics' daily list, and is read back from there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct TopSnippet {
  std::string abbr;        // "abbr"
  std::uint64_t count = 0; // "count": expansions

  bool operator==(const TopSnippet&) const = default;
};

// Every key required on reading.
struct DailyUsage {
  std::string date;              // "date": year-month-day
  std::uint64_t count = 0;       // "count": expansions that day
  std::uint64_t chars_saved = 0; // "chars_saved"

  bool operator==(const DailyUsage&) const = default;
};

struct Achievement {
  std::string id;                         // "id"
  std::string name;                       // "name"
  std::string description;                // "description"
  bool unlocked = false;                  // "unlocked"
  std::optional<std::string> unlocked_at; // "unlocked_at": null when none
  std::string icon;                       // "icon"

  bool operator==(const Achievement&) const = default;
};

// Only written.
struct UsageStats {
  std::uint64_t total_expansions = 0;     // "total_expansions"
  std::uint64_t total_chars_saved = 0;    // "total_chars_saved"
  std::uint64_t today_expansions = 0;     // "today_expansions"
  std::uint64_t week_expansions = 0;      // "week_expansions"
  std::uint64_t month_expansions = 0;     // "month_expansions"
  std::uint32_t streak = 0;               // "streak": days
  std::optional<std::string> last_used;   // "last_used": null before the first expansion
  std::vector<TopSnippet> top_snippets;   // "top_snippets"
  std::vector<DailyUsage> daily_trend;    // "daily_trend"
  std::vector<Achievement> achievements;  // "achievements"

  bool operator==(const UsageStats&) const = default;

  std::string serialize() const;
};

void write_json(json::Writer& w, const TopSnippet& value);
std::string describe_json(json::TypeScript& ts, const TopSnippet*);
json::Result<void> read_json(json::Reader& r, DailyUsage& out);
void write_json(json::Writer& w, const DailyUsage& value);
std::string describe_json(json::TypeScript& ts, const DailyUsage*);
void write_json(json::Writer& w, const Achievement& value);
std::string describe_json(json::TypeScript& ts, const Achievement*);
void write_json(json::Writer& w, const UsageStats& value);
std::string describe_json(json::TypeScript& ts, const UsageStats*);

}  // namespace tvl_models
