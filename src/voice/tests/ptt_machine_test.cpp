// The push-to-talk timing machine alone, on an injected clock: each
// scenario is a list of steps (a press, a release, a confirmation, a drop,
// a finish or a reset at a time in ms) with the action and id expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel_lib/voice/push_to_talk.h"

namespace tavrel_lib::voice {
namespace {

using Kind = PttAction::Kind;

struct Step {
  enum Op { Press, Release, ReleaseId, Confirm, Drop, Finish, Reset } op;
  int at_ms = 0;
  Kind kind = Kind::Ignore;  // Press and Release
  std::uint64_t id = 0;      // expected id; for ReleaseId, Confirm and Drop the id given
  bool latched = false;
  bool defer = false;
  bool confirmed = false;  // Confirm: whether it took
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

TEST(PttMachine, TransitionsFollowTheTimingTable) {
  const Scenario scenarios[] = {
      {"a release under 300 ms cancels",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Release, 299, Kind::Cancel, 1}}},
      {"a release at 300 ms stops",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Release, 300, Kind::Stop, 1}}},
      {"presses while holding are the key's repeat",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Press, 260, Kind::Ignore}, {Step::Press, 600, Kind::Ignore},
        {Step::Release, 700, Kind::Stop, 1}}},
      {"a press within 250 ms of the last is ignored and does not move it",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Release, 100, Kind::Cancel, 1}, {Step::Press, 200, Kind::Ignore},
        {Step::Press, 250, Kind::Start, 2}}},
      {"deferred: a second press replaces the held-back one",
       {{Step::Press, 0, Kind::Pending, 1, false, true},
        {Step::Press, 200, Kind::Ignore, 0, false, true},
        {Step::Press, 250, Kind::Pending, 2, false, true},
        {Step::Confirm, 400, Kind::Ignore, 1, false, false, false},
        {Step::Confirm, 400, Kind::Ignore, 2, false, false, true},
        {Step::Release, 700, Kind::Stop, 2}}},
      {"deferred: a release while held back cancels, a late confirmation does nothing",
       {{Step::Press, 0, Kind::Pending, 1, false, true}, {Step::Release, 100, Kind::Cancel, 1},
        {Step::Confirm, 150, Kind::Ignore, 1, false, false, false}, {Step::Release, 200, Kind::Ignore, 1}}},
      {"deferred: the shortest hold counts from the confirmation",
       {{Step::Press, 0, Kind::Pending, 1, false, true}, {Step::Confirm, 150, Kind::Ignore, 1, false, false, true},
        {Step::Release, 400, Kind::Cancel, 1}}},
      {"deferred: released 300 ms after the confirmation stops",
       {{Step::Press, 0, Kind::Pending, 1, false, true}, {Step::Confirm, 150, Kind::Ignore, 1, false, false, true},
        {Step::Release, 450, Kind::Stop, 1}}},
      {"deferred: a chord drops the held-back press",
       {{Step::Press, 0, Kind::Pending, 1, false, true}, {Step::Drop, 50, Kind::Ignore, 2},
        {Step::Drop, 60, Kind::Ignore, 1}, {Step::Confirm, 150, Kind::Ignore, 1, false, false, false},
        {Step::Release, 200, Kind::Ignore, 1}}},
      {"deferred and latched starts at once",
       {{Step::Press, 0, Kind::Start, 1, true, true}}},
      {"latched: the next press ends the recording",
       {{Step::Press, 0, Kind::Start, 1, true}, {Step::Press, 200, Kind::Ignore, 0, true},
        {Step::Press, 260, Kind::Cancel, 1, true}}},
      {"latched: a press at 300 ms stops",
       {{Step::Press, 0, Kind::Start, 1, true}, {Step::Press, 300, Kind::Stop, 1, true},
        {Step::Press, 600, Kind::Start, 2, true}}},
      {"a release naming another press changes nothing",
       {{Step::Press, 0, Kind::Start, 1}, {Step::ReleaseId, 400, Kind::Ignore, 7}, {Step::Release, 500, Kind::Stop, 1}}},
      {"after a finish the cool-down holds presses off for 450 ms",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Finish, 1000}, {Step::Press, 1449, Kind::Ignore},
        {Step::Press, 1450, Kind::Start, 2}}},
      {"a finish abandons a held-back press too",
       {{Step::Press, 0, Kind::Pending, 1, false, true}, {Step::Finish, 100},
        {Step::Confirm, 150, Kind::Ignore, 1, false, false, false}}},
      {"a reset forgets the cool-down and the spacing but keeps counting",
       {{Step::Press, 0, Kind::Start, 1}, {Step::Finish, 100}, {Step::Reset, 110}, {Step::Press, 120, Kind::Start, 2}}},
      {"a release with nothing held gives nothing", {{Step::Release, 0, Kind::Ignore, 0}}},
  };
  const auto t0 = PttMachine::TimePoint{} + std::chrono::hours(1);
  for (const auto& scenario : scenarios) {
    PttMachine m;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& s = scenario.steps[i];
      const auto now = t0 + std::chrono::milliseconds(s.at_ms);
      const std::string where = std::string(scenario.name) + ", step " + std::to_string(i);
      switch (s.op) {
        case Step::Press: {
          const auto a = m.press(now, s.latched, s.defer);
          EXPECT_EQ(a.kind, s.kind) << where;
          if (s.kind != Kind::Ignore) {
            EXPECT_EQ(a.press_id, s.id) << where;
          }
          break;
        }
        case Step::Release:
        case Step::ReleaseId: {
          const auto a = m.release(s.op == Step::ReleaseId ? std::optional(s.id) : std::nullopt, now);
          EXPECT_EQ(a.kind, s.kind) << where;
          if (s.op == Step::Release) {
            EXPECT_EQ(a.press_id, s.id) << where;
          }
          break;
        }
        case Step::Confirm:
          EXPECT_EQ(m.confirm_pending(s.id, now), s.confirmed) << where;
          break;
        case Step::Drop:
          m.drop_pending(s.id);
          break;
        case Step::Finish:
          m.finish(now);
          break;
        case Step::Reset:
          m.reset();
          break;
      }
    }
  }
}

TEST(PttMachine, FinishAndResetLeaveTheFieldsAsSpecified) {
  const auto t0 = PttMachine::TimePoint{} + std::chrono::hours(1);
  PttMachine m;
  m.press(t0, false, false);
  m.finish(t0 + std::chrono::seconds(1));
  EXPECT_FALSE(m.holding);
  EXPECT_FALSE(m.active_press);
  EXPECT_FALSE(m.hold_started_at);
  EXPECT_EQ(m.cooldown_from, t0 + std::chrono::seconds(1));
  EXPECT_EQ(m.last_press_at, t0);
  EXPECT_EQ(m.press_counter, 1U);
  m.press(t0 + std::chrono::seconds(5), false, true);
  ASSERT_TRUE(m.pending);
  m.reset();
  EXPECT_EQ(m.press_counter, 2U);
  EXPECT_FALSE(m.pending || m.cooldown_from || m.last_press_at || m.active_press || m.hold_started_at || m.holding);
}

}  // namespace
}  // namespace tavrel_lib::voice
