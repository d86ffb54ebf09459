#include <gtest/gtest.h>

#include <chrono>

#include "fillin_core/pending.h"
#include "fillin_core/tabstops.h"

namespace fillin_core {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000h};
  auto fn() {
    return [this] { return now; };
  }
};

TEST(PendingFillIns, SweepRemovesOnlyEntriesOlderThan300WholeSeconds) {
  ManualClock clock;
  pending::PendingFillIns store(clock.fn());
  store.insert("old", {.content = "a"});
  clock.now += 1ms;
  store.insert("young", {.content = "b"});
  clock.now += 300s + 900ms;  // old: 300.901 s -> 300 whole seconds; stays
  EXPECT_TRUE(store.sweep_expired().empty());
  clock.now += 99ms;  // old: 301.000 s, young: 300.999 s
  EXPECT_EQ(store.sweep_expired(), std::vector<std::string>{"old"});
  EXPECT_EQ(store.size(), 1u);
  // A clock reading earlier than the entry gives age zero.
  clock.now -= 1000s;
  EXPECT_TRUE(store.sweep_expired().empty());
}

TEST(PendingFillIns, ARequestIsAnsweredOnce) {
  pending::PendingFillIns store;
  const auto id = pending::new_request_id();
  store.insert(id, {.content = "%filltext%", .copy_only = true});
  const auto first = store.take(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "%filltext%");
  EXPECT_TRUE(first->copy_only);
  const auto second = store.take(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "No pending FillIn found for: " + id);
  EXPECT_FALSE(store.cancel(id));
}

TEST(PendingFillIns, CancelRemovesAndUnknownIdsChangeNothing) {
  pending::PendingFillIns store;
  store.insert("a", {});
  EXPECT_FALSE(store.cancel("unknown"));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(store.cancel("a"));
  EXPECT_FALSE(store.take("a"));
}

TEST(PendingFillIns, RequestIdsAreVersion4Uuids) {
  const auto id = pending::new_request_id();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(id, pending::new_request_id());
}

TEST(PendingFillIns, DeleteCount) {
  pending::PendingFillIn p;
  p.from_trigger = true;
  EXPECT_EQ(pending::delete_count_for(p), 0u);  // no entry
  p.entry.emplace(tvl_models::TriggerEntryFields{.abbr_prefix = "s\xC3\xAFg"},  // three characters, four bytes
                  std::make_shared<const tvl_models::TriggerContext>(
                      tvl_models::TriggerContext{.effective_enable_trigger_key = true}));
  EXPECT_EQ(pending::delete_count_for(p), 3u);  // the abbreviation ends the text
  p.typed_after = " ";
  EXPECT_EQ(pending::delete_count_for(p), 4u);
  // A kept trigger key is deleted with the abbreviation all the same and
  // typed again after the snippet.
  p.config.keep_trigger_key = true;
  EXPECT_EQ(pending::delete_count_for(p), 4u);
  p.from_trigger = false;
  p.delete_count = 7;
  EXPECT_EQ(pending::delete_count_for(p), 7u);
}

using Kind = tabstops::Jump::Kind;

TEST(TabstopSessions, WalksTheStopsThenPops) {
  tabstops::TabstopSessions s;
  EXPECT_EQ(s.jump_to_next().kind, Kind::NoSession);
  const auto a = s.activate({7, 1});
  EXPECT_EQ(a.left_moves, 7u);
  const auto j1 = s.jump_to_next();
  EXPECT_EQ(j1.kind, Kind::Next);
  EXPECT_EQ(j1.right_moves, 6u);
  EXPECT_EQ(s.jump_to_next().kind, Kind::Completed);
  EXPECT_TRUE(s.empty());
}

TEST(TabstopSessions, EdgeCases) {
  tabstops::TabstopSessions s;
  s.activate({});
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.activate({0}).left_moves, 0u);  // a stop at the very end still registers
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(s.jump_to_next().kind, Kind::Completed);
  s.activate({4, 4});
  const auto same = s.jump_to_next();
  EXPECT_EQ(same.kind, Kind::Next);
  EXPECT_EQ(same.right_moves, 0u);
}

TEST(TabstopSessions, NestedSessionsServeTheNewestThenTheOuter) {
  tabstops::TabstopSessions s;
  s.activate({12, 5, 0});
  s.jump_to_next();       // outer at index 1
  s.activate({3, 0});
  s.jump_to_next();       // inner at its last stop
  const auto j = s.jump_to_next();
  EXPECT_EQ(j.kind, Kind::OuterNext);
  EXPECT_EQ(j.right_moves, 5u);
  ASSERT_EQ(s.sessions().size(), 1u);
  EXPECT_EQ(s.sessions()[0].current_index, 2u);
  EXPECT_EQ(s.jump_to_next().kind, Kind::Completed);

  s.activate({1});
  s.activate({2});
  EXPECT_EQ(s.jump_to_next().kind, Kind::OuterCompleted);
  EXPECT_TRUE(s.empty());
}

TEST(TabstopSessions, ExpiredSessionsDropAtTheNextActivation) {
  ManualClock clock;
  tabstops::TabstopSessions s(clock.fn());
  s.activate({1});
  clock.now += 1ms;
  s.activate({2});
  clock.now += 300s + 999ms;  // first: 301.0 s, second: 300.999 s
  EXPECT_EQ(s.sessions().size(), 2u);  // jumps do not expire sessions
  const auto a = s.activate({3});
  EXPECT_EQ(a.expired_removed, 1u);
  ASSERT_EQ(s.sessions().size(), 2u);
  EXPECT_EQ(s.sessions()[0].tabstops, std::vector<std::uint64_t>{2});
}

}  // namespace
}  // namespace fillin_core
