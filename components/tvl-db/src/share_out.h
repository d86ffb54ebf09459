#pragma once

// Work shared out over a few threads: the clipboard index's builds, a
// restore's record texts and the marks of the library's texts.

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tvl_db {

// The most threads one piece of work takes.
inline constexpr std::size_t kMaxThreads = 4;

// The cores the calling thread may run on, else the system's count.
inline std::size_t allowed_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}
// The cores this process may run on, asked once: each ask reads the
// system's list of them, which a first build of a small library did half
// a dozen times. The system's count is every core it has: a process held
// to two of them ran a first build on as many threads as four would take,
// each waiting its turn on the others.
inline std::size_t cores() {
  static const std::size_t count = allowed_cores();
  return count;
}

// The most threads the first build of the library takes for its scan and
// its reads ahead: as many as the cores it may run on, up to this. Both
// are shared out in pieces each thread takes in turn, and on four threads
// at most a large library's first build took three times as long as
// LMDB's own cursor over its records, on a machine with fifteen cores
// idle but four.
inline constexpr std::size_t kMostBuildThreads = 16;

// How many runs to share `count` items out in, at least `per_run` items
// each (one at least), for as many threads, `most` at most.
inline std::size_t runs_for(std::size_t count, std::size_t per_run, std::size_t most = kMaxThreads) {
  return std::clamp<std::size_t>(count / per_run, 1, std::min(most, cores()));
}

// Where run `r` of `runs` runs of [0, count) begins.
inline std::size_t run_start(std::size_t count, std::size_t runs, std::size_t r) {
  return count * r / runs;
}

// The threads the first build's scan and reads ahead may take.
inline std::size_t build_threads() { return std::min(cores(), kMostBuildThreads); }

// Runs `run(r, from, to)` for each of `runs` runs of [0, count), each on a
// thread of its own but the first, which runs on this one, as does a run no
// thread can be had for.
template <typename Run>
void share_out(std::size_t count, std::size_t runs, const Run& run) {
  const auto run_of = [&](std::size_t r) {
    run(r, run_start(count, runs, r), run_start(count, runs, r + 1));
  };
  std::vector<std::jthread> helpers;
  for (std::size_t r = 1; r < runs; ++r) {
    try {
      helpers.emplace_back(run_of, r);
    } catch (const std::system_error&) {
      run_of(r);
    }
  }
  run_of(0);
}

// `share_out` for a caller that goes on meanwhile: each run on a thread of
// its own until `wait` (or the end of the object); with one run, or a run
// no thread can be had for, on this thread at once.
class SharedOutAside {
 public:
  template <typename Run>
  SharedOutAside(std::size_t count, std::size_t runs, const Run& run) {
    for (std::size_t r = 0; r < runs; ++r) {
      const std::size_t from = run_start(count, runs, r);
      const std::size_t to = run_start(count, runs, r + 1);
      if (runs > 1) {
        try {
          helpers_.emplace_back(run, r, from, to);
          continue;
        } catch (const std::system_error&) {
        }
      }
      run(r, from, to);
    }
  }
  // Returns once every run has ended; so does the end of the object.
  void wait() { helpers_.clear(); }

 private:
  std::vector<std::jthread> helpers_;
};

}  // namespace tvl_db
