#pragma once

// The store's upkeep, one of the concerns the `Database` handle is made of
// (tvl_db/database.h): the handle derives from it, so these operations are
// called on the handle. How many writes the handle has committed, which is
// what an answer kept for a state of the store is checked against, and the
// memory its reads leave in the process, given back. For a client that
// keeps what it read (kept replies, cached lists) or that reads much of
// the store at once; every record is reached through the part that knows
// its kind. Every operation may be called from any thread.

#include <cstdint>

#include "tvl_db/error.h"

namespace tvl_db {

class Upkeep {
 public:
  // How many writes this handle has committed: it moves after each write
  // (`put`, `remove_key`, `apply`, and every operation built on them) is in
  // the store, and only then. A read begun after taking it sees at least
  // the writes it counts, so whatever was computed from reads begun after
  // taking the same count is still current while it has not moved.
  std::uint64_t write_count() const;

  // Gives back what a read of much of the store leaves in the process (the
  // first trigger build, the clipboard index, every content read for a
  // search, a large answer): the pages of the store's file that reads
  // brought into its memory, which stay in the system's file cache and are
  // mapped in again from there by a later read, and the memory the
  // process's allocator holds free. Every value, view and list handed out
  // stays valid and reads the same. Safe from any thread. Errors: the
  // system's.
  DbResult<void> release_read_memory() const;
  // Gives back only the memory the allocator holds free, for a step that
  // let go of much while another still reads the store, whose pages it
  // would map in again. Safe from any thread.
  void release_free_memory() const;

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  Upkeep() = default;
  ~Upkeep() = default;
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;
};

}  // namespace tvl_db
