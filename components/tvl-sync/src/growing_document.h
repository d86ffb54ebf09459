#pragma once

// A back-up document handed from the thread that writes it to the one that
// sends it, part by part: kept whole as it grows, so that it can be sent
// again from its start (a redirect, a folder made after a 409) and read
// whole once written (its checksum), without a second copy: it is laid out
// as the JSON reader reads a text, which then reads it where it lies
// instead of copying it first.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tvl_http/client.h"
#include "tvl_models/json/padded_text.h"

namespace tvl_sync {

class GrowingDocument final : public tvl_http::BodyStream {
 public:
  // The writer's side, before the first part: room for about this much.
  void expect(std::size_t size);
  // The writer's side. Takes the next part; false once the sender gave up,
  // so that the writer stops.
  bool append(std::string_view part);
  // The writer's side: the document is whole, or will never be.
  void end(bool whole);
  // The sender's side: it takes no more; the writer is told at its next part.
  void abandon();
  // The whole text, once the writer ended it whole; for the writer's own
  // thread, or any thread once the writer is done.
  std::string_view text() const { return text_.view(); }
  // The same, for the JSON reader.
  const tvl_models::json::PaddedText& laid_out() const { return text_; }
  // The text, as a string, once the writer is done and no send reads it;
  // this one's own goes with it.
  std::string take();

  // Any other reader's side: appends the text from `from` to `to` to
  // `into` once written that far; false when it never will be.
  bool copy_out(std::size_t from, std::size_t to, std::string& into);

  // The sender's side: waits for the first part, or the end; false when
  // the document will never be whole.
  bool wait_for_start();

  std::optional<std::size_t> read(std::span<char> room) override;
  bool restart() override;

 private:
  enum class State { kWriting, kWhole, kFailed };

  std::mutex mutex_;
  std::condition_variable grown_;
  tvl_models::json::PaddedText text_;
  std::size_t sent_ = 0;
  State state_ = State::kWriting;
  bool abandoned_ = false;
};

}  // namespace tvl_sync
