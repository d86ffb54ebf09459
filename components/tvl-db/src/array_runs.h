#pragma once

// A JSON array of many items written in runs side by side on a few
// threads: the trigger list's answer and the library's long lists, whose
// parsing and writing, bound by memory, were most of their time on one.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "pages_read.h"
#include "store.h"
#include "tvl_db/error.h"
#include "tvl_models/json/writer.h"

namespace tvl_db::detail {

// What a part of a list's work does, in a read `in` that sees the store
// the list's first read sees.
using PartWork = std::function<DbResult<void>(std::size_t part, const Store::Reader& in)>;

// Runs `work` for each part of `done`, on this thread in `read` and on up
// to `threads - 1` others, each in a read opened there (a thread holds one
// read at a time). Each thread takes the next part not yet taken until
// none is left: a thread the system runs less of does fewer parts instead
// of holding up the rest with its share. A thread whose read sees another
// store than `read` (a write landed between), or that could not be had,
// takes none, so every part reads one state of the store. A part that
// throws ends with the error "cannot write the <what>: ...", in `done`.
void run_parts_in_one_state(Store& store, const Store::Reader& read, std::size_t threads,
                            std::span<DbResult<void>> done, std::string_view what, const PartWork& work);

// The error of the first part of `done` that failed, in the parts' order.
DbResult<void> first_part_error(std::span<DbResult<void>> done);

// How a list is cut and what it is called in its errors.
struct ArrayRuns {
  std::size_t count = 0;
  // The fewest items worth a thread of their own.
  std::size_t per_run = 512;
  // The bytes of text reserved for each item.
  std::size_t room_each = 0;
  // Names the list in the error of a run that throws: "cannot write the
  // <what>: ...".
  std::string_view what;
};

// Writes the items [from, to) into `out`, each a value of the array (the
// commas between them are the writer's), from the read `in`, noting the
// texts it takes from the map in `pages`. Runs of one list are written at
// the same time on different threads.
using WriteRunFrom = std::function<DbResult<void>(const Store::Reader& in, PagesRead& pages, std::size_t from,
                                                  std::size_t to, tvl_models::json::TextWriter& out)>;

// The array of `runs.count` items, written in runs of at least
// `runs.per_run` items on up to `kMaxThreads` threads, each run into a
// text of its own (`run_parts_in_one_state`), so an answer never mixes two
// states of the store. The texts are joined in the list's order; a run
// that fails fails the whole with the error of the first in the list. The
// pages the runs read are given back once every run is done.
DbResult<std::string> array_written_in_runs(Store& store, const ArrayRuns& runs, const WriteRunFrom& write);

}  // namespace tvl_db::detail
