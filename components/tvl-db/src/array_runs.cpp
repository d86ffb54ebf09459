#include "array_runs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "share_out.h"

namespace tvl_db::detail {

void run_parts_in_one_state(Store& store, const Store::Reader& read, std::size_t threads,
                            std::span<DbResult<void>> done, std::string_view what, const PartWork& work) {
  const std::size_t count = done.size();
  const std::uint64_t seen = read.seen_transaction();
  std::atomic<std::size_t> next{0};
  const auto take_parts = [&](const Store::Reader& in) {
    for (std::size_t part = next++; part < count; part = next++) {
      try {
        done[part] = work(part, in);
      } catch (const std::exception& e) {
        done[part] = std::unexpected(DbError::plain("cannot write the " + std::string(what) + ": " + e.what()));
      }
    }
  };
  std::vector<std::jthread> others;
  const std::size_t helpers = std::min(threads, count) - std::min<std::size_t>(1, count);
  others.reserve(helpers);
  for (std::size_t n = 0; n < helpers; ++n) {
    try {
      others.emplace_back([&] {
        auto own = store.reader();
        if (own && own->seen_transaction() == seen) take_parts(*own);
      });
    } catch (const std::exception&) {
      break;
    }
  }
  take_parts(read);
}

DbResult<void> first_part_error(std::span<DbResult<void>> done) {
  for (auto& result : done) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
  return {};
}

DbResult<std::string> array_written_in_runs(Store& store, const ArrayRuns& runs, const WriteRunFrom& write) {
  auto reader = store.reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  const std::size_t count = runs.count;
  const std::size_t shares = runs_for(count, runs.per_run);
  std::vector<tvl_models::json::TextWriter> written;
  written.reserve(shares);
  // The first run's text becomes the whole answer: room for all of it.
  written.emplace_back(count * runs.room_each);
  written.front().begin_array();
  for (std::size_t r = 1; r < shares; ++r) {
    written.emplace_back((run_start(count, shares, r + 1) - run_start(count, shares, r)) * runs.room_each);
  }
  std::vector<DbResult<void>> done(shares);
  // Given back once every run is done: the texts may lie all over the map,
  // and a stretch given back under the other runs' reads would be read
  // again.
  std::vector<PagesRead> pages(shares, PagesRead(store));
  run_parts_in_one_state(store, *reader, shares, done, runs.what, [&](std::size_t r, const Store::Reader& in) {
    return write(in, pages[r], run_start(count, shares, r), run_start(count, shares, r + 1), written[r]);
  });
  for (auto& run_pages : pages) {
    if (auto released = run_pages.give_back(); !released) {
      orvane_utils::log::warn("tvl_db", "[Lists] {}", released.error());
    }
  }
  if (auto failed = first_part_error(done); !failed) return std::unexpected(std::move(failed.error()));
  std::string out = std::move(written.front()).take();
  for (std::size_t r = 1; r < shares; ++r) {
    const std::string& part = written[r].text();
    if (part.empty()) continue;
    if (out.size() > 1) out.push_back(',');
    out += part;
  }
  out.push_back(']');
  return out;
}

}  // namespace tvl_db::detail
