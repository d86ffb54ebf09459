#include "tvl_capture_encode/apng_writer.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "output_file.h"

namespace tvl_capture_encode::apng {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kDeflateLevel = 6;
// A chunk of image data is cut each time the compressor has filled this.
constexpr std::size_t kChunkData = 32 * 1024;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

class ChunkWriter {
 public:
  explicit ChunkWriter(detail::OutputFile& file) : file_(file) {}

  bool raw(const void* data, std::size_t size) { return file_.write(data, size); }

  // Length, type, data, CRC over type and data.
  bool chunk(const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> head;
    put32(head, static_cast<std::uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head.data() + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);
    std::vector<std::uint8_t> tail;
    put32(tail, static_cast<std::uint32_t>(crc));
    return file_.write(head.data(), head.size()) && (size == 0 || file_.write(data, size)) &&
           file_.write(tail.data(), tail.size());
  }
  bool chunk(const char (&type)[5], const std::vector<std::uint8_t>& data) {
    return chunk(type, data.data(), data.size());
  }

  std::uint32_t next_sequence() { return sequence_++; }
  const std::string& error() const { return file_.error(); }

 private:
  detail::OutputFile& file_;
  std::uint32_t sequence_ = 0;
};

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Row `y` filtered by the type (0 to 4) whose bytes, taken as signed, sum
// to the least: the usual choice of PNG encoders. `out` gets the type byte
// and the row.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                std::vector<std::uint8_t>& out, std::array<std::vector<std::uint8_t>, 5>& trial) {
  constexpr std::size_t bpp = 3;
  std::uint64_t best_sum = std::numeric_limits<std::uint64_t>::max();
  int best = 0;
  for (int type = 0; type < 5; ++type) {
    auto& t = trial[static_cast<std::size_t>(type)];
    t.resize(length);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = above != nullptr ? above[i] : 0;
      const int c = (i >= bpp && above != nullptr) ? above[i - bpp] : 0;
      int predicted = 0;
      switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: break;
      }
      const auto v = static_cast<std::uint8_t>(row[i] - predicted);
      t[i] = v;
      sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
    }
    if (sum < best_sum) {
      best_sum = sum;
      best = type;
    }
  }
  out.push_back(static_cast<std::uint8_t>(best));
  const auto& chosen = trial[static_cast<std::size_t>(best)];
  out.insert(out.end(), chosen.begin(), chosen.end());
}

// The frame's filtered rows deflated into one zlib stream, cut into IDAT
// chunks for the first frame and fdAT chunks (each led by its sequence
// number) after it.
bool write_image_data(ChunkWriter& writer, const RgbFrame& frame, std::uint16_t width, std::uint16_t height,
                      bool first) {
  z_stream z{};
  if (deflateInit(&z, kDeflateLevel) != Z_OK) return false;
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};

  const std::size_t row_bytes = std::size_t{width} * 3;
  std::vector<std::uint8_t> filtered;
  std::array<std::vector<std::uint8_t>, 5> trial;
  std::vector<std::uint8_t> out(kChunkData + 4);
  const std::size_t lead = first ? 0 : 4;

  const auto emit = [&](std::size_t produced) {
    if (produced == 0) return true;
    if (first) return writer.chunk("IDAT", out.data(), produced);
    const std::uint32_t seq = writer.next_sequence();
    out[0] = static_cast<std::uint8_t>(seq >> 24);
    out[1] = static_cast<std::uint8_t>(seq >> 16);
    out[2] = static_cast<std::uint8_t>(seq >> 8);
    out[3] = static_cast<std::uint8_t>(seq);
    return writer.chunk("fdAT", out.data(), lead + produced);
  };
  // Chunks are cut only when the buffer is full, and at the end, so that
  // the compressor's small outputs do not each become a chunk.
  std::size_t filled = 0;
  const auto pump = [&](int flush) {
    while (true) {
      z.next_out = out.data() + lead + filled;
      z.avail_out = static_cast<uInt>(kChunkData - filled);
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      filled = kChunkData - z.avail_out;
      if (filled == kChunkData) {
        if (!emit(filled)) return false;
        filled = 0;
        continue;
      }
      if (flush != Z_FINISH) return true;  // room left: every input byte was taken
      if (rc == Z_STREAM_END) {
        const bool ok = emit(filled);
        filled = 0;
        return ok;
      }
    }
  };

  for (std::uint16_t y = 0; y < height; ++y) {
    filtered.clear();
    const std::uint8_t* row = frame.rgb.data() + y * row_bytes;
    filter_row(row, y > 0 ? row - row_bytes : nullptr, row_bytes, filtered, trial);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    if (!pump(Z_NO_FLUSH)) return false;
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  return pump(Z_FINISH);
}

std::vector<std::uint8_t> frame_control(std::uint32_t sequence, std::uint16_t width, std::uint16_t height,
                                        std::uint16_t delay_cs) {
  std::vector<std::uint8_t> fc;
  put32(fc, sequence);
  put32(fc, width);
  put32(fc, height);
  put32(fc, 0);  // x offset
  put32(fc, 0);  // y offset
  put16(fc, delay_cs == 0 ? 1 : delay_cs);
  put16(fc, 100);
  fc.push_back(0);  // dispose: none
  fc.push_back(0);  // blend: source
  return fc;
}

}  // namespace

std::expected<void, std::string> write_apng(const std::filesystem::path& path, std::uint16_t width,
                                            std::uint16_t height, std::span<const RgbFrame> frames) {
  if (frames.empty()) return std::unexpected(std::string("No frames to encode"));
  if (frames.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
    return std::unexpected(std::string("APNG header: too many frames"));
  }
  auto file = detail::OutputFile::create(path);
  if (!file) return std::unexpected("Create: " + file.error());
  ChunkWriter writer(*file);

  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // depth 8, truecolour, deflate, adaptive filters, no interlace
  std::vector<std::uint8_t> actl;
  put32(actl, static_cast<std::uint32_t>(frames.size()));
  put32(actl, 0);  // plays: forever
  if (!writer.raw(kSignature.data(), kSignature.size()) || !writer.chunk("IHDR", ihdr) ||
      !writer.chunk("acTL", actl)) {
    return std::unexpected("APNG write header: " + writer.error());
  }

  const std::size_t frame_bytes = std::size_t{width} * height * 3;
  bool first = true;
  for (const RgbFrame& frame : frames) {
    if (frame.rgb.size() != frame_bytes) return std::unexpected(std::string("Frame size mismatch"));
    const auto control = frame_control(writer.next_sequence(), width, height, frame.delay_cs);
    if (!writer.chunk("fcTL", control) || !write_image_data(writer, frame, width, height, first)) {
      const std::string& cause = writer.error();
      return std::unexpected("APNG write frame: " + (cause.empty() ? std::string("the compressor failed") : cause));
    }
    first = false;
  }
  if (!writer.chunk("IEND", nullptr, 0)) return std::unexpected("APNG finish: " + writer.error());
  if (auto committed = file->commit(); !committed) return std::unexpected("APNG finish: " + committed.error());
  return {};
}

}  // namespace tvl_capture_encode::apng
