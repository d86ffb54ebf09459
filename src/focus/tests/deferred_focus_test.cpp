// The deferred focus of a window just shown, over a clock and windows of the
// test's own: when each focus request and each check happens, and when the
// sequence stops.
#include "tavrel_lib/focus/deferred_focus.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <queue>
#include <set>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::focus {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the test runs what is due, and windows that
// take the focus from a given attempt on (never, by default).
class FakeDesktop {
 public:
  struct Call {
    long at_ms;
    std::string what;  // "focus <window>" or "check <window>"
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Window `label` exists; it has the focus once it was asked `focus_after`
  // times (never when 0).
  void add_window(std::string label, int focus_after = 0) {
    windows_[std::move(label)] = focus_after;
  }

  FocusPorts ports() {
    return FocusPorts{.after =
                          [this](std::chrono::milliseconds delay, std::function<void()> step) {
                            due_.push({now_ + delay.count(), seq_++, std::move(step)});
                          },
                      .focus =
                          [this](std::string_view label) {
                            calls_.push_back({now_, "focus " + std::string(label)});
                            const auto found = windows_.find(std::string(label));
                            if (found == windows_.end()) return false;
                            ++asked_[found->first];
                            return true;
                          },
                      .is_focused = [this](std::string_view label) -> std::optional<bool> {
                        calls_.push_back({now_, "check " + std::string(label)});
                        const auto found = windows_.find(std::string(label));
                        if (found == windows_.end()) return std::nullopt;
                        return found->second > 0 && asked_[found->first] >= found->second;
                      }};
  }

  // Runs everything scheduled, in time order, until nothing is left.
  void run() {
    while (!due_.empty()) {
      auto next = due_.top();
      due_.pop();
      now_ = next.at;
      next.step();
    }
  }

  const std::vector<Call>& calls() const { return calls_; }

 private:
  struct Due {
    long at;
    long seq;
    std::function<void()> step;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  long now_ = 0;
  long seq_ = 0;
  std::map<std::string, int> windows_;
  std::map<std::string, int> asked_;
  std::vector<Call> calls_;
};

// The calls of a sequence that never succeeds: a focus at 80 + 100k ms and
// its check 40 ms later, for k = 0 to 9.
std::vector<FakeDesktop::Call> ten_attempts(const std::string& window, bool checks) {
  std::vector<FakeDesktop::Call> out;
  for (long k = 0; k < 10; ++k) {
    const long focus_at = checks ? 80 + 100 * k : 80 + 60 * k;
    out.push_back({focus_at, "focus " + window});
    if (checks) out.push_back({focus_at + 40, "check " + window});
  }
  return out;
}

TEST(DeferredFocus, AttemptsAndChecksFollowTheSchedule) {
  struct Case {
    const char* name;
    std::string label;
    bool single_shot;
    std::map<std::string, int> windows;  // label -> focused after that many requests
    std::vector<FakeDesktop::Call> expected;
  };
  const std::vector<Case> cases{
      {"focused at the first attempt",
       "editor_1",
       false,
       {{"editor_1", 1}},
       {{80, "focus editor_1"}, {120, "check editor_1"}}},
      {"focused at the third",
       "editor_1",
       false,
       {{"editor_1", 3}},
       {{80, "focus editor_1"},
        {120, "check editor_1"},
        {180, "focus editor_1"},
        {220, "check editor_1"},
        {280, "focus editor_1"},
        {320, "check editor_1"}}},
      {"never focused: ten attempts, ten checks",
       "editor_1",
       false,
       {{"editor_1", 0}},
       ten_attempts("editor_1", true)},
      {"never focused, single shot: one attempt, one check",
       "editor_1",
       true,
       {{"editor_1", 0}},
       {{80, "focus editor_1"}, {120, "check editor_1"}}},
      {"no such window: ten attempts without checks",
       "pin_7",
       false,
       {},
       ten_attempts("pin_7", false)},
      {"no such window, single shot: one attempt", "pin_7", true, {}, {{80, "focus pin_7"}}},
      {"search page, single shot: one attempt, no check",
       "search_main",
       true,
       {{"search", 0}},
       {{80, "focus search"}}},
      {"inline search page, retried through its window",
       "inline_search_main",
       false,
       {{"inline_search", 2}},
       {{80, "focus inline_search"},
        {120, "check inline_search"},
        {180, "focus inline_search"},
        {220, "check inline_search"}}},
      {"search page without its window: the check ends it",
       "search_main",
       false,
       {},
       {{80, "focus search"}, {120, "check search"}}},
      {"search window itself",
       "search",
       false,
       {{"search", 1}},
       {{80, "focus search"}, {120, "check search"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    for (const auto& [label, after] : c.windows) desktop.add_window(label, after);
    defer_set_focus(desktop.ports(), c.label, c.single_shot);
    desktop.run();
    EXPECT_EQ(desktop.calls(), c.expected);
  }
}

TEST(DeferredFocus, EachCheckIsLoggedWithItsAttempt) {
  tvl_testing::LogCapture log;
  FakeDesktop desktop;
  desktop.add_window("editor_1", 0);
  defer_set_focus(desktop.ports(), "editor_1", false);
  desktop.run();
  const auto checks = log.with("[Window] defer_set_focus label=editor_1 attempt=");
  ASSERT_EQ(checks.size(), 10u);
  EXPECT_NE(checks.back().find("attempt=9 is_focused=false"), std::string::npos) << checks.back();

  FakeDesktop page;
  page.add_window("search", 0);
  defer_set_focus(page.ports(), "search_main", true);
  page.run();
  EXPECT_EQ(
      log.with("[Window] defer_set_focus label=search_main (window then webview, single_shot=true)")
          .size(),
      1u);
}

TEST(DeferredFocus, TwoSequencesForOneLabelRunSideBySide) {
  FakeDesktop desktop;
  desktop.add_window("editor_1", 2);
  defer_set_focus(desktop.ports(), "editor_1", false);
  defer_set_focus(desktop.ports(), "editor_1", false);
  desktop.run();
  // Both ask at 80 ms; the second request gives the window the focus, so
  // both checks at 120 ms find it focused and both sequences end.
  EXPECT_EQ(desktop.calls(), (std::vector<FakeDesktop::Call>{{80, "focus editor_1"},
                                                             {80, "focus editor_1"},
                                                             {120, "check editor_1"},
                                                             {120, "check editor_1"}}));
}

// A window asked for the focus as the program ends: its sequence's timers
// fire after the application is gone, and reach nothing of it.
TEST(DeferredFocus, ASequenceOutlivedByItsApplicationReachesNothingOfIt) {
  auto app = std::make_unique<shell::App>(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  ASSERT_TRUE(app->create_window({.label = "editor_1", .url = "index.html"}).has_value());
  defer_set_focus(*app, "editor_1", false);
  app.reset();
  std::this_thread::sleep_for(kFirstFocusDelay * 3);
}

}  // namespace
}  // namespace tavrel_lib::focus
