#pragma once

// The one writer of the usage statistics: a thread that takes expansion
// reports off an unbounded queue, in order, and applies each one to the
// stored record. The expansion path only copies the abbreviation and
// queues it. A reset travels through the same queue, so it lands between
// two recordings and never inside one's read-change-write.
//
// The application manages one worker, made at start-up once the store is
// open; the engine and the statistics commands find it there. Until then,
// or when statistics are switched off, expansions are not counted.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "tavrel_lib/stats/usage_stats.h"

namespace tavrel_lib::stats {

class StatsWorker {
 public:
  // Starts the thread over `db`; `clock` dates each recording. Throws
  // std::system_error when the thread cannot be made.
  explicit StatsWorker(std::shared_ptr<tvl_db::RawKeys> db,
                       Clock clock = [] { return std::chrono::system_clock::now(); });
  // Stops the thread as `stop` does.
  ~StatsWorker();
  StatsWorker(const StatsWorker&) = delete;
  StatsWorker& operator=(const StatsWorker&) = delete;

  // Queues one expansion; never blocks on the store, never fails.
  void enqueue_expansion(std::string_view abbr, std::uint64_t chars_saved);
  // Removes the stored record after every report queued before it, and
  // waits for that; the store's error text on failure.
  std::expected<void, std::string> reset();
  // Stops and joins the thread; reports still queued are not recorded, and
  // later ones are dropped. A reset queued or asked after it removes the
  // record directly. Idempotent.
  void stop();

 private:
  struct Report {
    std::string abbr;
    std::uint64_t chars_saved = 0;
  };
  struct Reset {
    std::promise<std::expected<void, std::string>> done;
  };
  using Job = std::variant<Report, Reset>;

  void push(Job job);
  void run();

  std::shared_ptr<tvl_db::RawKeys> db_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrel_lib::stats
