#pragma once

// The checksum of a back-up document as the upload writes it (checksum.h
// says what it is of).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "checksum_parts.h"
#include "tvl_db/backups.h"

namespace tvl_sync {

// The checksum of a back-up document made as the document is written, so
// that a large document's checksum is ready about when its last byte is:
// the same 64 digits as `calculate_checksum` of the whole text. It hashes
// the document's compact twin (`tvl_db::DocumentTwin`), the root's
// dropped members left out of it, which is the document's canonical text
// as it is written: reading each written piece again to make that text
// took most of the checksum's time. The parts are hashed on a thread of
// its own, a few waiting at most, so that the writer goes on meanwhile
// (here, as they are handed over, when no thread is to be had).
class StreamedChecksum final : public tvl_db::DocumentTwin {
 public:
  StreamedChecksum();
  StreamedChecksum(const StreamedChecksum&) = delete;
  StreamedChecksum& operator=(const StreamedChecksum&) = delete;
  ~StreamedChecksum() override = default;

  bool leaves_out(std::string_view key) const override { return checksum_parts::dropped_from_root(key); }
  void part(std::string& text) override;
  void ended(bool whole) override;

  // Once the document is written: its checksum; none when the document
  // was not written whole, its twin fell short, or hashing failed (the
  // caller then checksums the whole text). Once only.
  std::optional<std::string> finish();

 private:
  // Parts of about a megabyte: a few are enough for the writer never to
  // wait on the hash, which is the faster of the two.
  static constexpr std::size_t kMostWaiting = 8;

  // None once hashing failed, or after `finish`.
  std::unique_ptr<checksum_parts::Digest> digest_;
  // Told by the writer, on its thread.
  bool whole_ = false;
};

}  // namespace tvl_sync
