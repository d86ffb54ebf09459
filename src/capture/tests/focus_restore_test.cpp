// The application the capture gives the focus back to, decided at the
// snapshot and at the capture's start, over a fake foreground and clock.
#include "tavrel_lib/capture/focus_restore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tvl_testing/log_capture.h"

namespace tavrel_lib::capture::session {
namespace {

using namespace std::chrono_literals;

struct Desk {
  std::optional<focus::ActiveWindow> front;
  std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
  CaptureFocus focus{[this] { return front; }, [this] { return now; }};
};

const focus::ActiveWindow kNotes{.name = "Notes", .pid = 512};
const focus::ActiveWindow kEditor{.name = "Editor", .pid = 777};
const focus::ActiveWindow kSelf{.name = "tavrel", .pid = static_cast<std::int32_t>(::getpid())};
const focus::ActiveWindow kNoPid{.name = "Ghost", .pid = 0};

TEST(CaptureFocus, StartKeepsAFreshSnapshotAndDropsAStaleOne) {
  struct Case {
    std::optional<focus::ActiveWindow> at_start;
    std::chrono::milliseconds after;
    std::uint32_t pid;
  } const cases[] = {
      {std::nullopt, 30000ms, 512},  // query failed, fresh: kept
      {std::nullopt, 30001ms, 0},    // stale: cleared
      {kSelf, 30000ms, 512},
      {kSelf, 30001ms, 0},
      {kNoPid, 10ms, 512},
      {kNoPid, 30001ms, 0},
      {kEditor, 40000ms, 777},       // another program is always taken
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.front = kNotes;
    desk.focus.snapshot_capture_focus_now();
    ASSERT_EQ(desk.focus.restore_pid(), 512u);
    desk.now += c.after;
    desk.front = c.at_start;
    desk.focus.remember_capture_focus_restore();
    EXPECT_EQ(desk.focus.restore_pid(), c.pid) << c.after.count() << " " << (c.at_start ? c.at_start->name : "-");
  }
}

TEST(CaptureFocus, SnapshotsAndRecordsRestamp) {
  tvl_testing::LogCapture log;
  Desk desk;
  // No decision yet: a failed query at the start clears.
  desk.focus.remember_capture_focus_restore();
  EXPECT_EQ(desk.focus.restore_pid(), 0u);
  EXPECT_TRUE(log.contains("[Capture] focus restore pid=0 (start: query failed)"));

  // A failed snapshot keeps what was there; the own window clears it.
  desk.front = kEditor;
  desk.focus.remember_capture_focus_restore();
  desk.front.reset();
  desk.focus.snapshot_capture_focus_now();
  EXPECT_EQ(desk.focus.restore_pid(), 777u);
  desk.front = kSelf;
  desk.focus.snapshot_capture_focus_now();
  EXPECT_EQ(desk.focus.restore_pid(), 0u);
  EXPECT_TRUE(log.contains("(pre: self)"));

  // A start that recorded an id restamps: a failed query 29 s later keeps it.
  desk.now += 60s;
  desk.front = kNotes;
  desk.focus.remember_capture_focus_restore();
  desk.now += 29s;
  desk.front.reset();
  desk.focus.remember_capture_focus_restore();
  EXPECT_EQ(desk.focus.restore_pid(), 512u);
  EXPECT_TRUE(log.contains("keeping snapshot pid=512"));
}

}  // namespace
}  // namespace tavrel_lib::capture::session
