#pragma once

// A sync lane that syncs nothing: it has the traits of the lane whose id it
// was made with, notes each call, and answers what its script says (a
// successful report of the call by default). For the callers of the lanes:
// which lane they reach, with what, and what they make of its answer.

#include <expected>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_sync/lane.h"

namespace tvl_testing {

class FakeLane final : public tvl_sync::Lane {
 public:
  struct Call {
    tvl_sync::SyncLane lane = tvl_sync::SyncLane::None;
    std::string what;  // "push", "pull", "full", "push_one", "pull_one", "test"
    std::string key;   // the snippet of push_one and pull_one
    std::string source;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) {
      *out << tvl_sync::lane_traits(call.lane).name << " " << call.what << "(" << call.key << ") from \"" << call.source
           << "\"";
    }
  };
  using Script = std::function<tvl_sync::LaneResult(const Call&)>;
  using TestAnswer = std::expected<bool, std::string>;

  // `tested` is what each `test` answers.
  explicit FakeLane(tvl_sync::SyncLane id, Script script = {}, TestAnswer tested = true)
      : id_(id), script_(std::move(script)), tested_(std::move(tested)) {}

  const tvl_sync::LaneTraits& traits() const override { return tvl_sync::lane_traits(id_); }

  tvl_sync::LaneResult push(const tvl_sync::SyncStore&, std::string_view source) const override {
    return answer("push", "", source);
  }
  tvl_sync::LaneResult pull(const tvl_sync::SyncStore&, std::string_view source) const override {
    return answer("pull", "", source);
  }
  tvl_sync::LaneResult full(const tvl_sync::SyncStore&, std::string_view source) const override {
    return answer("full", "", source);
  }
  tvl_sync::LaneResult push_one(const tvl_sync::SyncStore&, std::string_view key,
                                std::string_view source) const override {
    return answer("push_one", key, source);
  }
  tvl_sync::LaneResult pull_one(const tvl_sync::SyncStore&, std::string_view key,
                                std::string_view source) const override {
    return answer("pull_one", key, source);
  }
  std::expected<bool, std::string> test(const tvl_sync::SyncStore&) const override {
    note({id_, "test", "", ""});
    return tested_;
  }

  std::vector<Call> calls() const {
    std::lock_guard held(mutex_);
    return calls_;
  }
  // The calls so far, forgotten here.
  std::vector<Call> take_calls() {
    std::lock_guard held(mutex_);
    return std::exchange(calls_, {});
  }

  // A successful report of `call`: action "push", "pull" or "sync", the
  // message "<lane> <what>", the call's source.
  static tvl_models::CloudSyncReport report_of(const Call& call) {
    tvl_models::CloudSyncReport report;
    report.success = true;
    report.action = call.what.starts_with("push") ? "push" : call.what.starts_with("pull") ? "pull" : "sync";
    report.message = std::string(tvl_sync::lane_traits(call.lane).name) + " " + call.what;
    report.timestamp = 1;
    report.source = call.source;
    return report;
  }

 private:
  tvl_sync::LaneResult answer(std::string_view what, std::string_view key, std::string_view source) const {
    const Call call{id_, std::string(what), std::string(key), std::string(source)};
    note(call);
    if (script_) return script_(call);
    return tvl_sync::LaneRun{.report = report_of(call)};
  }

  void note(Call call) const {
    std::lock_guard held(mutex_);
    calls_.push_back(std::move(call));
  }

  const tvl_sync::SyncLane id_;
  const Script script_;
  const TestAnswer tested_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace tvl_testing
