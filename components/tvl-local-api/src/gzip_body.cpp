#include "gzip_body.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tvl_local_api {

namespace {

// zlib's window and a gzip header and trailer.
constexpr int kGzipWindow = 15 + 16;
// The fastest level: the form is made off any request's path, and at it
// the 100,000-snippet list's 42.4 MB keeps as 8.7 MB.
constexpr int kLevel = 1;
// What zlib is handed at a time: its counts are 32-bit, and `stop` is
// looked at between them.
constexpr std::size_t kStep = 1024 * 1024;

Bytef* in_bytes(const char* data) { return reinterpret_cast<Bytef*>(const_cast<char*>(data)); }

// Inflates one gzip member from `gzipped` into buffers the caller hands it.
class Inflater {
 public:
  explicit Inflater(std::string_view gzipped) : rest_(gzipped) {
    ok_ = inflateInit2(&stream_, kGzipWindow) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills `out` with up to `size` bytes; how many, or none on a fault. At
  // the member's end, `ended()` is set and nothing may follow it.
  std::optional<std::size_t> fill(char* out, std::size_t size) {
    if (!ok_) return std::nullopt;
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0 && !ended_) {
      if (stream_.avail_in == 0) {
        if (rest_.empty()) return fault();  // cut short
        const std::size_t step = std::min(rest_.size(), kStep);
        stream_.next_in = in_bytes(rest_.data());
        stream_.avail_in = static_cast<uInt>(step);
        rest_.remove_prefix(step);
      }
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
        if (stream_.avail_in > 0 || !rest_.empty()) return fault();  // bytes after the member
      } else if (status != Z_OK) {
        return fault();
      }
    }
    return size - stream_.avail_out;
  }
  bool ended() const { return ended_; }

 private:
  std::optional<std::size_t> fault() {
    ok_ = false;
    inflateEnd(&stream_);
    return std::nullopt;
  }

  z_stream stream_{};
  std::string_view rest_;
  bool ok_ = false;
  bool ended_ = false;
};

// Deflates `bytes` into `out` through `stream`; false on a fault of zlib's
// or once `stop` is asked for.
bool deflate_all(z_stream& stream, std::string_view bytes, std::string& out, const std::stop_token& stop) {
  // JSON text shrinks to well under a quarter at this level.
  out.reserve(bytes.size() / 4 + 64);
  std::string chunk(kStep, '\0');
  std::string_view rest = bytes;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stop.stop_requested()) return false;
    const std::size_t step = std::min(rest.size(), kStep);
    stream.next_in = in_bytes(rest.data());
    stream.avail_in = static_cast<uInt>(step);
    rest.remove_prefix(step);
    const int flush = rest.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) return false;
      out.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    // Z_FINISH that left room to spare has ended the member.
    if (flush == Z_FINISH && status != Z_STREAM_END) return false;
  }
  return true;
}

class GzipReader final : public tvl_loopback::MadeBody::Reader {
 public:
  GzipReader(std::shared_ptr<const std::string> gzipped, std::size_t size)
      : gzipped_(std::move(gzipped)), inflater_(*gzipped_), left_(size) {}

  std::shared_ptr<const std::string> next() override {
    if (left_ == 0) return nullptr;
    try {
      auto part = std::make_shared<std::string>(std::min(left_, kInflatedPart), '\0');
      const auto filled = inflater_.fill(part->data(), part->size());
      // Every part is whole but the last, which ends the member.
      if (!filled || *filled != part->size()) return fail();
      left_ -= part->size();
      if (left_ == 0 && !ended_after()) return fail();
      return part;
    } catch (const std::bad_alloc&) {
      return fail();
    }
  }

 private:
  // Whether the member ends where the body does: a byte more would be
  // one beyond the length the client was told.
  bool ended_after() {
    char extra = 0;
    const auto more = inflater_.fill(&extra, 1);
    return more && *more == 0 && inflater_.ended();
  }
  std::shared_ptr<const std::string> fail() {
    left_ = 0;
    return nullptr;
  }

  std::shared_ptr<const std::string> gzipped_;  // before the inflater, which reads it
  Inflater inflater_;
  std::size_t left_;
};

}  // namespace

std::optional<std::string> gzip(std::string_view bytes, const std::stop_token& stop) {
  z_stream stream{};
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  bool whole = false;
  try {
    whole = deflate_all(stream, bytes, out, stop);
    if (whole) out.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  deflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

bool inflates_to(std::string_view gzipped, std::string_view identity, const std::stop_token& stop) {
  Inflater inflater(gzipped);
  std::string part(kInflatedPart, '\0');
  std::string_view rest = identity;
  while (!rest.empty()) {
    if (stop.stop_requested()) return false;
    const std::size_t want = std::min(rest.size(), part.size());
    const auto filled = inflater.fill(part.data(), want);
    if (!filled || *filled != want || std::memcmp(part.data(), rest.data(), want) != 0) return false;
    rest.remove_prefix(want);
  }
  char extra = 0;
  const auto more = inflater.fill(&extra, 1);
  return more && *more == 0 && inflater.ended();
}

std::unique_ptr<tvl_loopback::MadeBody::Reader> GzipBody::read() const {
  return std::make_unique<GzipReader>(gzipped_, size_);
}

}  // namespace tvl_local_api
