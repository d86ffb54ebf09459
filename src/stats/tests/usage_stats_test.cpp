// The usage statistics over a real store on a temp dir, with the clock
// handed in and the time zone set through TZ (a zone with daylight saving,
// written as a rule so no zone database is needed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/stats/worker.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::stats {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using tvl_models::DailyUsage;

constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The instant the local clock shows `y-m-d h:mi`.
system_clock::time_point local_at(int y, int m, int d, int h = 12, int mi = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

class UsageStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", kZone, 1);
    ::tzset();
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
  }

  void store(const std::string& text) { ASSERT_TRUE(db_->put(kStatsKey, text)); }
  void store(const RawStats& raw) { store(tvl_models::json::write_text(raw)); }
  RawStats loaded() {
    auto raw = load_raw_stats(*db_);
    EXPECT_TRUE(raw) << raw.error();
    return raw.value_or(RawStats{});
  }
  tvl_models::UsageStats report(system_clock::time_point now) {
    auto made = get_usage_stats(*db_, [now] { return now; });
    EXPECT_TRUE(made) << made.error();
    return made.value_or(tvl_models::UsageStats{});
  }
  static std::vector<std::string> dates(const std::vector<DailyUsage>& days) {
    std::vector<std::string> out;
    for (const auto& d : days) out.push_back(d.date);
    return out;
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
};

// --- the stored record ------------------------------------------------------

TEST_F(UsageStatsTest, LoadsWhatTheStoreHoldsAndRefusesWhatIsNotARecord) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> error_part;  // none: loads
  };
  const std::string base = R"("total_expansions":3,"total_chars_saved":9,"daily_usage":[])";
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt},
      {"no last_used", "{" + base + R"(,"snippet_usage":{"a":3}})", std::nullopt},
      {"last_used null", "{" + base + R"(,"last_used":null,"snippet_usage":{}})", std::nullopt},
      {"an unknown key", "{" + base + R"(,"snippet_usage":{},"colour":"red"})", std::nullopt},
      {"array form", R"([1,2,null,[["2026-03-01",1,2]],{"a":1}])", std::nullopt},
      {"no snippet_usage", "{" + base + "}", "missing field `snippet_usage`"},
      {"negative total",
       R"({"total_expansions":-1,"total_chars_saved":0,"daily_usage":[],"snippet_usage":{}})", ""},
      {"fractional total",
       R"({"total_expansions":1.5,"total_chars_saved":0,"daily_usage":[],"snippet_usage":{}})", ""},
      {"short array", R"([1,2,null])", "struct RawStats with 5 elements"},
      {"short day", R"([1,2,null,[["2026-03-01",1]],{}])", "struct DailyUsage with 3 elements"},
      {"not an object", R"("stats")", "struct RawStats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->remove_key(kStatsKey));
    if (c.stored) store(*c.stored);
    auto raw = load_raw_stats(*db_);
    if (!c.error_part) {
      ASSERT_TRUE(raw) << raw.error();
      EXPECT_FALSE(raw->last_used);
      continue;
    }
    ASSERT_FALSE(raw);
    EXPECT_NE(raw.error().find(*c.error_part), std::string::npos) << raw.error();
    // The value is left as it was, the map reads empty, and a reset clears it.
    EXPECT_EQ(db_->get(kStatsKey).value(), c.stored);
    EXPECT_TRUE(get_snippet_usage(*db_).empty());
    ASSERT_TRUE(reset_usage_stats(*db_));
    EXPECT_EQ(loaded(), RawStats{});
  }
  // Resetting with nothing stored succeeds.
  EXPECT_TRUE(reset_usage_stats(*db_));
}

TEST_F(UsageStatsTest, AWrittenRecordIsCompactAndDropsUnknownKeys) {
  store(R"({"colour":"red","total_expansions":1,"total_chars_saved":0,"daily_usage":[],"snippet_usage":{}})");
  ASSERT_TRUE(record_expansion(*db_, "say hi", 4, local_at(2026, 3, 10)));
  const std::string text = db_->get(kStatsKey).value().value();
  EXPECT_EQ(text,
            R"({"total_expansions":2,"total_chars_saved":4,"last_used":"2026-03-10T12:00:00+01:00",)"
            R"("daily_usage":[{"date":"2026-03-10","count":1,"chars_saved":4}],"snippet_usage":{"say hi":1}})");
}

// --- recording ----------------------------------------------------------------

TEST_F(UsageStatsTest, RecordingCountsDaysByTheLocalCalendar) {
  ASSERT_TRUE(record_expansion(*db_, "btw", 7, local_at(2026, 7, 4, 23, 59)));
  RawStats raw = loaded();
  EXPECT_EQ(raw.total_expansions, 1u);
  EXPECT_EQ(raw.total_chars_saved, 7u);
  EXPECT_EQ(raw.last_used, "2026-07-04T23:59:00+02:00");
  EXPECT_EQ(raw.daily_usage, (std::vector<DailyUsage>{{"2026-07-04", 1, 7}}));
  EXPECT_EQ(raw.snippet_usage, (std::map<std::string, std::uint64_t>{{"btw", 1}}));

  // The same day adds to its entry; local midnight starts a new one (it is
  // still the 4th in UTC); a clock set back appends out of order.
  ASSERT_TRUE(record_expansion(*db_, "btw", 3, local_at(2026, 7, 4, 23, 59) + 500ms));
  ASSERT_TRUE(record_expansion(*db_, "omw", 0, local_at(2026, 7, 5, 0, 0)));
  ASSERT_TRUE(record_expansion(*db_, "omw", 1, local_at(2026, 7, 2)));
  raw = loaded();
  EXPECT_EQ(raw.daily_usage, (std::vector<DailyUsage>{{"2026-07-04", 2, 10}, {"2026-07-05", 1, 0}, {"2026-07-02", 1, 1}}));
  EXPECT_EQ(raw.total_expansions, 4u);
  EXPECT_EQ(raw.total_chars_saved, 11u);
  EXPECT_EQ(raw.snippet_usage, (std::map<std::string, std::uint64_t>{{"btw", 2}, {"omw", 2}}));
  EXPECT_EQ(raw.last_used, "2026-07-02T12:00:00+02:00");

  // A fraction of the second shows with the fewest digits that hold it.
  ASSERT_TRUE(record_expansion(*db_, "btw", 0, local_at(2026, 12, 1) + 250ms));
  EXPECT_EQ(loaded().last_used, "2026-12-01T12:00:00.250+01:00");
}

TEST_F(UsageStatsTest, RecordingDropsDaysBeforeTheNinetyDayCutoff) {
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::vector<std::string> kept;
  };
  const std::vector<std::string> stored = {"2026-03-27", "2026-03-28", "2026-05-21", "2026-05-22"};
  const std::vector<Case> cases = {
      // Summer all through: the cut-off is the calendar date 90 days back.
      {"steady offset", local_at(2026, 8, 20), {"2026-05-22", "2026-08-20"}},
      // 90 days of seconds before 00:30 summer time falls before the change
      // to summer time, on the evening of the 28th: one day earlier than
      // the calendar says.
      {"across the change to summer time",
       local_at(2026, 6, 27, 0, 30),
       {"2026-03-28", "2026-05-21", "2026-05-22", "2026-06-27"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawStats raw;
    for (const auto& date : stored) raw.daily_usage.push_back({date, 1, 1});
    store(raw);
    ASSERT_TRUE(record_expansion(*db_, "x", 1, c.now));
    EXPECT_EQ(dates(loaded().daily_usage), c.kept);
  }
}

TEST_F(UsageStatsTest, ANewKeyBeyondFiftyIsCountedOnlyInTheTotals) {
  RawStats raw;
  for (int i = 0; i < 50; ++i) raw.snippet_usage["k" + std::to_string(i)] = 2 + i;
  raw.total_expansions = 5000;
  store(raw);
  ASSERT_TRUE(record_expansion(*db_, "new", 3, local_at(2026, 3, 10)));
  const RawStats after = loaded();
  EXPECT_EQ(after.snippet_usage, raw.snippet_usage);
  EXPECT_EQ(after.total_expansions, 5001u);
  EXPECT_EQ(after.daily_usage, (std::vector<DailyUsage>{{"2026-03-10", 1, 3}}));

  // Dropped each time, it starts again at 1 and never gets in.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_expansion(*db_, "new", 0, local_at(2026, 3, 10)));
  const RawStats later = loaded();
  EXPECT_EQ(later.snippet_usage.size(), 50u);
  EXPECT_FALSE(later.snippet_usage.contains("new"));
}

// --- the report ---------------------------------------------------------------

TEST_F(UsageStatsTest, NoRecordReportsZeroAndEveryAchievementLocked) {
  const auto stats = report(local_at(2026, 3, 10));
  EXPECT_EQ(stats.total_expansions + stats.today_expansions + stats.week_expansions + stats.month_expansions, 0u);
  EXPECT_EQ(stats.streak, 0u);
  EXPECT_FALSE(stats.last_used);
  EXPECT_TRUE(stats.top_snippets.empty());
  EXPECT_TRUE(stats.daily_trend.empty());
  ASSERT_EQ(stats.achievements.size(), 13u);
  for (const auto& a : stats.achievements) {
    EXPECT_FALSE(a.unlocked) << a.id;
    EXPECT_FALSE(a.unlocked_at) << a.id;
  }
  EXPECT_EQ(stats.achievements[8].icon, "\U0001F5D3\uFE0F");
  const std::string json = stats.serialize();
  EXPECT_NE(json.find(R"("last_used":null,"top_snippets":[],"daily_trend":[],"achievements":[{"id":"first_steps")"),
            std::string::npos)
      << json;
}

TEST_F(UsageStatsTest, TheStreakCountsDaysUpToTodayOrYesterday) {
  struct Case {
    const char* name;
    std::vector<std::string> days;
    system_clock::time_point now;
    std::uint32_t streak;
  };
  const auto on = [](int d) { return local_at(2026, 3, d, 9); };
  const std::vector<Case> cases = {
      {"today and the two days before", {"2026-03-08", "2026-03-09", "2026-03-10"}, on(10), 3},
      {"the same a day later", {"2026-03-08", "2026-03-09", "2026-03-10"}, on(11), 3},
      {"two days later", {"2026-03-08", "2026-03-09", "2026-03-10"}, on(12), 0},
      {"a gap of one day", {"2026-03-08", "2026-03-10"}, on(10), 1},
      {"a day after today stored", {"2026-03-09", "2026-03-10", "2026-03-11"}, on(10), 0},
      {"a day stored twice", {"2026-03-10", "2026-03-09", "2026-03-09", "2026-03-08"}, on(10), 3},
      {"an unparsable date inside the run", {"2026-03-08", "2026-03-09x", "2026-03-09", "2026-03-10"}, on(10), 3},
      {"only an unparsable latest date", {"2026-03-10x"}, on(10), 0},
      {"across the change to summer time", {"2026-03-28", "2026-03-29", "2026-03-30"}, local_at(2026, 3, 30, 0, 30), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawStats raw;
    for (const auto& date : c.days) raw.daily_usage.push_back({date, 1, 0});
    store(raw);
    const auto stats = report(c.now);
    EXPECT_EQ(stats.streak, c.streak);
    EXPECT_EQ(stats.achievements[6].unlocked, c.streak >= 3);
  }

  // A run of 40 days that ended three days ago.
  RawStats raw;
  for (int i = 3; i < 43; ++i) raw.daily_usage.push_back({local_date(on(10) - i * 24h), 1, 0});
  store(raw);
  const auto stats = report(on(10));
  EXPECT_EQ(stats.streak, 0u);
  for (int i : {6, 7, 8}) EXPECT_FALSE(stats.achievements[i].unlocked) << stats.achievements[i].id;
}

TEST_F(UsageStatsTest, PeriodsBeginOnMondayAndOnTheFirstOfTheMonth) {
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::uint64_t today, week, month;
  };
  // Tuesday 24 Feb to Monday 2 Mar 2026, counts 1, 2, 4, ... so each sum
  // names its days; two entries for 1 Mar; one after the 2nd.
  RawStats raw;
  raw.daily_usage = {{"2026-02-24", 1, 0},  {"2026-02-28", 2, 0},  {"2026-03-01", 4, 0},
                     {"2026-03-01", 8, 0},  {"2026-03-02", 16, 0}, {"2026-03-09", 32, 0}};
  const std::vector<Case> cases = {
      {"Sunday, first of March", local_at(2026, 3, 1), 4, 1 + 2 + 4 + 8 + 16 + 32, 4 + 8 + 16 + 32},
      {"Monday", local_at(2026, 3, 2), 16, 16 + 32, 4 + 8 + 16 + 32},
      {"Saturday in February", local_at(2026, 2, 28), 2, 1 + 2 + 4 + 8 + 16 + 32, 1 + 2 + 4 + 8 + 16 + 32},
  };
  store(raw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stats = report(c.now);
    EXPECT_EQ(stats.today_expansions, c.today);
    EXPECT_EQ(stats.week_expansions, c.week);
    EXPECT_EQ(stats.month_expansions, c.month);
  }
}

TEST_F(UsageStatsTest, TheTrendListsTheLastThirtyDaysOldestFirst) {
  RawStats raw;
  // 30 days of seconds before 10 Mar noon is 8 Feb noon.
  raw.daily_usage = {{"2026-03-10", 1, 5}, {"2026-02-07", 1, 0}, {"2026-02-08", 2, 3}, {"2026-03-12", 1, 0}};
  store(raw);
  const auto stats = report(local_at(2026, 3, 10));
  EXPECT_EQ(stats.daily_trend,
            (std::vector<DailyUsage>{{"2026-02-08", 2, 3}, {"2026-03-10", 1, 5}, {"2026-03-12", 1, 0}}));
}

TEST_F(UsageStatsTest, TopSnippetsAndAchievementsFollowTheTotals) {
  RawStats raw;
  for (int i = 1; i <= 25; ++i) raw.snippet_usage["k" + std::to_string(i)] = static_cast<std::uint64_t>(i);
  raw.total_expansions = 9999;
  raw.total_chars_saved = 100000;
  store(raw);
  auto stats = report(local_at(2026, 3, 10));
  ASSERT_EQ(stats.top_snippets.size(), 20u);
  EXPECT_EQ(stats.top_snippets.front(), (tvl_models::TopSnippet{"k25", 25}));
  EXPECT_EQ(stats.top_snippets.back(), (tvl_models::TopSnippet{"k6", 6}));
  EXPECT_TRUE(stats.achievements[4].unlocked);   // legend
  EXPECT_FALSE(stats.achievements[5].unlocked);  // godlike
  for (int i : {10, 11, 12}) EXPECT_TRUE(stats.achievements[i].unlocked) << stats.achievements[i].id;

  raw.total_expansions = 10000;
  raw.total_chars_saved = 99999;
  store(raw);
  stats = report(local_at(2026, 3, 10));
  EXPECT_TRUE(stats.achievements[5].unlocked);
  EXPECT_FALSE(stats.achievements[12].unlocked);
}

TEST_F(UsageStatsTest, AnUnreadableRecordFailsTheReportWithTheReadersText) {
  store("{");
  auto made = get_usage_stats(*db_, [] { return system_clock::now(); });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), load_raw_stats(*db_).error());
}

// --- the worker ---------------------------------------------------------------

bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(UsageStatsTest, TheWorkerRecordsEveryReportInOrder) {
  const auto now = local_at(2026, 3, 10);
  StatsWorker worker(db_, [now] { return now; });
  for (int i = 0; i < 100; ++i) worker.enqueue_expansion(i % 2 ? "odd" : "even", 2);
  ASSERT_TRUE(eventually([&] { return loaded().total_expansions == 100; })) << loaded().total_expansions;
  const RawStats raw = loaded();
  EXPECT_EQ(raw.total_chars_saved, 200u);
  EXPECT_EQ(raw.snippet_usage, (std::map<std::string, std::uint64_t>{{"even", 50}, {"odd", 50}}));
  EXPECT_EQ(report(now).today_expansions, 100u);
}

// A reset sent while recordings are still queued lands between two of
// them: what was queued before it is gone, everything after it counts.
TEST_F(UsageStatsTest, AResetAmidQueuedRecordingsKeepsOnlyTheLaterOnes) {
  StatsWorker worker(db_);
  for (int i = 0; i < 600; ++i) worker.enqueue_expansion("before", 1);
  ASSERT_TRUE(worker.reset());
  for (int i = 0; i < 400; ++i) worker.enqueue_expansion("after", 1);
  ASSERT_TRUE(eventually([&] { return loaded().total_expansions >= 400; })) << loaded().total_expansions;
  const RawStats raw = loaded();
  EXPECT_EQ(raw.total_expansions, 400u);
  EXPECT_EQ(raw.snippet_usage, (std::map<std::string, std::uint64_t>{{"after", 400}}));
}

}  // namespace
}  // namespace tavrel_lib::stats
