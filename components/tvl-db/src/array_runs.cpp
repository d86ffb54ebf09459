#include "array_runs.h"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "share_out.h"

namespace tvl_db::detail {

DbResult<std::string> array_written_in_runs(Store& store, const ArrayRuns& runs, const WriteRunFrom& write) {
  auto reader = store.reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  const std::uint64_t seen = reader->seen_transaction();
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
  std::vector<char> left_here(shares, 0);
  // Given back once every run is done: the texts may lie all over the map,
  // and a stretch given back under the other runs' reads would be read
  // again.
  std::vector<PagesRead> pages(shares, PagesRead(store));
  const auto write_run = [&](std::size_t r, std::size_t from, std::size_t to, const Store::Reader& in) {
    try {
      done[r] = write(in, pages[r], from, to, written[r]);
    } catch (const std::exception& e) {
      done[r] = std::unexpected(DbError::plain("cannot write the " + std::string(runs.what) + ": " + e.what()));
    }
  };
  const auto here = std::this_thread::get_id();
  share_out(count, shares, [&](std::size_t r, std::size_t from, std::size_t to) {
    if (r == 0) return write_run(r, from, to, *reader);
    // A thread holds one read at a time.
    if (std::this_thread::get_id() == here) {
      left_here[r] = 1;
      return;
    }
    auto own = store.reader();
    if (!own || own->seen_transaction() != seen) {
      left_here[r] = 1;
      return;
    }
    write_run(r, from, to, *own);
  });
  for (std::size_t r = 1; r < shares; ++r) {
    if (left_here[r] != 0) write_run(r, run_start(count, shares, r), run_start(count, shares, r + 1), *reader);
  }
  for (auto& run_pages : pages) {
    if (auto released = run_pages.give_back(); !released) {
      orvane_utils::log::warn("tvl_db", "[Lists] {}", released.error());
    }
  }
  for (auto& result : done) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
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
