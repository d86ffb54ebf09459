#pragma once

// A large answer held in its gzip form (zlib), and that form inflated back
// part by part for a client that takes no gzip.

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tvl_loopback/answer.h"

namespace tvl_local_api {

// About how many identity bytes each part of a `GzipBody` holds.
inline constexpr std::size_t kInflatedPart = 256 * 1024;

// `bytes` as one gzip member, with no room to spare; none when zlib fails
// or `stop` is asked for meanwhile.
std::optional<std::string> gzip(std::string_view bytes, const std::stop_token& stop = {});

// Whether `gzipped` is exactly one gzip member that inflates to
// `identity`, byte for byte, and nothing after it.
bool inflates_to(std::string_view gzipped, std::string_view identity, const std::stop_token& stop = {});

// The identity bytes of `gzipped`, `size` of them, inflated as they are
// sent. A part that does not inflate (which a form checked by `inflates_to`
// never meets) ends the body short.
class GzipBody final : public tvl_loopback::MadeBody {
 public:
  GzipBody(std::shared_ptr<const std::string> gzipped, std::size_t size)
      : gzipped_(std::move(gzipped)), size_(size) {}
  std::size_t size() const override { return size_; }
  std::unique_ptr<Reader> read() const override;

 private:
  std::shared_ptr<const std::string> gzipped_;
  std::size_t size_;
};

}  // namespace tvl_local_api
