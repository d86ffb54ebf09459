#pragma once

// A back-up document handed from the thread that writes it to the one that
// sends it, part by part. Only the parts not yet sent are held, and the
// writer waits while the sender is more than a few megabytes behind: held
// whole, a large document took its whole size again in fresh memory, whose
// first touch cost the writer more than the copying. The first few megabytes are held
// until the sender is past them, so that a document that small can be sent
// again from its start (a redirect, a folder made after a 409); a larger
// one that is asked for again says it cannot be (`restart` false) and the
// caller writes it once more whole.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_http/client.h"

namespace tvl_sync {

class GrowingDocument final : public tvl_http::BodyStream {
 public:
  // How far the writer may run ahead of the sender, and how much of the
  // start is held for a send again from it. The writer's parts are about a
  // megabyte.
  static constexpr std::size_t kAhead = std::size_t{8} << 20;
  static constexpr std::size_t kHeld = std::size_t{4} << 20;

  // Every part held until the document goes, and the writer never waits:
  // for a sender that reads only once the document is written.
  void hold_whole();
  // The writer's side. Takes the next part's bytes, waiting while the
  // sender is far behind, and leaves in `part` an empty buffer of about its
  // room, one the sender is done with where there is one; false once the
  // sender gave up, so that the writer stops.
  bool append(std::string& part);
  // The writer's side: the document is whole, or will never be.
  void end(bool whole);
  // The sender's side: it takes no more; the writer is told at once.
  void abandon();
  // How many bytes the writer handed over.
  std::size_t size();
  // Whether a send was asked to start again once part of the document was
  // no longer held.
  bool restart_refused();

  // The sender's side: waits for the first part, or the end; false when
  // the document will never be whole.
  bool wait_for_start();

  std::optional<std::size_t> read(std::span<char> room) override;
  bool restart() override;

 private:
  enum class State { kWriting, kWhole, kFailed };
  struct Part {
    std::size_t from = 0;
    std::string text;
  };

  // With `mutex_` held: lets go of the parts the sender is past.
  void let_go();
  // With `mutex_` held: appends the held text from `from` to `to`.
  void copy_held(std::size_t from, std::size_t to, char* out) const;

  std::mutex mutex_;
  std::condition_variable grown_;
  std::condition_variable taken_;
  std::deque<Part> parts_;
  // Parts let go, kept for their room.
  std::vector<std::string> spare_;
  std::size_t written_ = 0;
  std::size_t sent_ = 0;
  bool whole_held_ = false;
  bool abandoned_ = false;
  bool restart_refused_ = false;
  State state_ = State::kWriting;
};

}  // namespace tvl_sync
