#pragma once

// The checksum of a back-up document as the upload writes it (checksum.h
// says what it is of).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tvl_db/backups.h"

namespace tvl_sync {

// The checksum of a back-up document made as the document is written, from
// its layout, on a thread of its own, so that a large document's checksum
// is ready about when its last byte is: the same 64 digits as
// `calculate_checksum` of the whole text. `text(from, to, into)` appends
// the document's bytes from `from` to `to` once they are written, false
// when they never will be. Each element of a list is hashed in pieces of
// about `piece` bytes.
class StreamedChecksum final : public tvl_db::DocumentLayout {
 public:
  using Text = std::function<bool(std::size_t from, std::size_t to, std::string& into)>;
  explicit StreamedChecksum(Text text, std::size_t piece = std::size_t{256} << 10);
  StreamedChecksum(const StreamedChecksum&) = delete;
  StreamedChecksum& operator=(const StreamedChecksum&) = delete;
  ~StreamedChecksum() override;

  void member(std::string_view key, std::size_t from, std::size_t to) override;
  void list_begins(std::string_view key, std::size_t at) override;
  void element_ends(std::size_t at) override;
  void list_ends(std::size_t at) override;

  // Once the document is written whole: its checksum; none when a piece of
  // it did not read as the layout told, or could not be had (the caller
  // then checksums the whole text). Once only.
  std::optional<std::string> finish();

 private:
  struct Step {
    enum class Kind { kMember, kListBegins, kElements, kListEnds, kEnd };
    Kind kind = Kind::kEnd;
    std::string key;
    std::size_t from = 0;
    std::size_t to = 0;
  };
  void push(Step step);
  void run();

  Text text_;
  std::size_t piece_;
  // The writer's side.
  std::size_t piece_from_ = 0;
  std::size_t last_element_end_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  // The thread's until it ends.
  bool failed_ = false;
  std::optional<std::string> hex_;
  std::thread worker_;  // last, so that it starts once the rest is made
};

}  // namespace tvl_sync
