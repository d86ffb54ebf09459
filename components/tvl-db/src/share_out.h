#pragma once

// Work shared out over a few threads: the clipboard index's builds and a
// restore's record texts.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tvl_db {

// The most threads one piece of work takes.
inline constexpr std::size_t kMaxThreads = 4;

// How many runs to share `count` items out in, at least `per_run` items
// each (one at least), for as many threads.
inline std::size_t runs_for(std::size_t count, std::size_t per_run) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(count / per_run, 1, std::min(kMaxThreads, cores));
}

// Runs `run(r, from, to)` for each of `runs` runs of [0, count), each on a
// thread of its own but the first, which runs on this one, as does a run no
// thread can be had for.
template <typename Run>
void share_out(std::size_t count, std::size_t runs, const Run& run) {
  const auto run_of = [&](std::size_t r) { run(r, count * r / runs, count * (r + 1) / runs); };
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

}  // namespace tvl_db
