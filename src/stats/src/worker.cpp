#include "tavrel_lib/stats/worker.h"

#include "orvane_utils/log.h"

namespace tavrel_lib::stats {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::stats";

}  // namespace

StatsWorker::StatsWorker(std::shared_ptr<tvl_db::RawKeys> db, Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {
  thread_ = std::thread([this] { run(); });
}

StatsWorker::~StatsWorker() { stop(); }

void StatsWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Dropped outside the lock: a reset waiting on one of them then goes on.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
}

void StatsWorker::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    // After the stop nobody takes it; the job goes when this returns.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void StatsWorker::enqueue_expansion(std::string_view abbr, std::uint64_t chars_saved) {
  push(Report{.abbr = std::string(abbr), .chars_saved = chars_saved});
}

std::expected<void, std::string> StatsWorker::reset() {
  Reset request;
  auto done = request.done.get_future();
  push(std::move(request));
  try {
    return done.get();
  } catch (const std::future_error&) {
    // The worker stopped before reaching it: nothing records any more, so
    // removing the record directly cannot race a recording.
    return reset_usage_stats(*db_);
  }
}

void StatsWorker::run() {
  orvane_utils::log::info(kTarget, "[Stats] Background worker started");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (auto* report = std::get_if<Report>(&job)) {
      if (auto recorded = record_expansion(*db_, report->abbr, report->chars_saved, clock_()); !recorded) {
        orvane_utils::log::error(kTarget, "[Stats] Failed to record expansion: {}", recorded.error());
      }
    } else {
      std::get<Reset>(job).done.set_value(reset_usage_stats(*db_));
    }
  }
  orvane_utils::log::info(kTarget, "[Stats] Background worker stopped");
}

}  // namespace tavrel_lib::stats
