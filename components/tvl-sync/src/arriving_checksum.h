#pragma once

// The checksum of a downloaded back-up document made while the document
// arrives (checksum.h says what it is of).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "tvl_sync/checksum.h"

namespace tvl_sync {

// Cuts the document into its pieces as its bytes arrive and reads and
// hashes them on threads of their own, so that once the last byte is there
// only the last pieces are left: `download_checksum` of the whole document
// took about twice the transfer itself, after it. Two threads read the
// pieces, in batches, one of them also joining their texts in order for
// the hash; the receiver's thread says how far the bytes reach and, once
// they are all there, reads batches beside the two in `finish`. The
// same checksum and account as `download_checksum` of the whole, or none
// where the pieces do not tell (the document is not laid out as this
// program writes it, a piece does not read): the caller then reads the
// whole document.
class ArrivingChecksum {
 public:
  // `size` is the document's announced length.
  explicit ArrivingChecksum(std::size_t size);
  ArrivingChecksum(const ArrivingChecksum&) = delete;
  ArrivingChecksum& operator=(const ArrivingChecksum&) = delete;
  // Stops the threads, as `let_go` does.
  ~ArrivingChecksum();

  // The receiver's side: the document's first `text.size()` bytes lie at
  // `text.data()`, and stay there unchanged until `let_go` or `finish`.
  void arrived(std::string_view text);
  // The receiver's side, before the bytes given move or go: returns once
  // the threads no longer read them. The checksum is then none.
  void let_go();
  // The receiver's side, once the last byte is there: the threads cut and
  // read the last pieces meanwhile, while the receiver goes on with the
  // whole (its check of the text) before it asks for the checksum.
  void all_arrived(std::string_view whole);
  // The receiver's side, the whole document lying where its bytes were
  // given: its checksum and account, or none. Reads batches meanwhile on
  // the calling thread, which keeps nothing of that reading after. Once
  // only.
  std::optional<DownloadChecksum> finish(std::string_view whole);

 private:
  struct Batch;
  void run(std::size_t size);
  void help();
  // With `mutex_` held: the first batch no thread reads yet, claimed.
  Batch* claim();
  void read(Batch& batch);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view text_;
  // What the cutting thread was last handed, and whether it waits.
  std::size_t handed_ = 0;
  bool waiting_ = false;
  bool whole_ = false;
  // Set under the lock; read by the threads between pieces too.
  std::atomic<bool> stopped_ = false;
  // Whether the cutting thread has ended, and the helper with it.
  bool done_ = false;
  // The batches cut and not yet hashed, in order, and how many of them no
  // thread reads yet.
  std::deque<std::unique_ptr<Batch>> batches_;
  std::size_t unclaimed_ = 0;
  // The cutting thread's until it ends.
  std::optional<DownloadChecksum> made_;
  // Last, so that they start once the rest is made.
  std::thread helper_;
  std::thread worker_;
};

}  // namespace tvl_sync
