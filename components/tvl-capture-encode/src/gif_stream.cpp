#include "gif_stream.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tvl_capture_encode/gif_writer.h"

namespace tvl_capture_encode::detail {

// Where giflib's output goes: the file, or a buffer while a frame is
// compressed ahead of its graphic control extension.
struct GifStream::Sink {
  OutputFile* file = nullptr;
  std::vector<std::uint8_t>* memory = nullptr;
};

namespace {

GifFileType* as_gif(void* p) { return static_cast<GifFileType*>(p); }

int sink_write(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* sink = static_cast<GifStream::Sink*>(gif->UserData);
  if (length <= 0) return 0;
  if (sink->memory != nullptr) {
    sink->memory->insert(sink->memory->end(), bytes, bytes + length);
    return length;
  }
  return sink->file->write(bytes, static_cast<std::size_t>(length)) ? length : 0;
}

std::string giflib_text(int error) {
  const char* text = GifErrorString(error);
  return text != nullptr ? text : fmt::format("giflib error {}", error);
}

}  // namespace

GifStream::GifStream(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

GifStream::~GifStream() {
  if (gif_ != nullptr) {
    int error = 0;
    EGifCloseFile(as_gif(gif_), &error);
  }
}

std::string GifStream::cause(int giflib_error) const {
  // A failed write says more in the system's words than in giflib's.
  if (sink_->file != nullptr && !sink_->file->error().empty()) return sink_->file->error();
  return giflib_text(giflib_error);
}

std::expected<std::unique_ptr<GifStream>, std::string> GifStream::open(OutputFile& file, std::uint16_t width,
                                                                       std::uint16_t height,
                                                                       std::span<const std::uint8_t> table) {
  auto sink = std::make_unique<Sink>();
  sink->file = &file;
  int error = 0;
  GifFileType* gif = EGifOpen(sink.get(), sink_write, &error);
  if (gif == nullptr) return std::unexpected("Failed to create encoder: " + giflib_text(error));
  std::unique_ptr<GifStream> stream(new GifStream(std::move(sink)));
  stream->gif_ = gif;

  const int entries = static_cast<int>(table.size() / 3);
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  std::vector<GifColorType> colors(std::size_t{1} << bits, GifColorType{0, 0, 0});
  for (int i = 0; i < entries; ++i) {
    colors[static_cast<std::size_t>(i)] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
  if (map == nullptr) return std::unexpected("Failed to create encoder: " + giflib_text(E_GIF_ERR_NOT_ENOUGH_MEM));
  EGifSetGifVersion(gif, true);
  const int put = EGifPutScreenDesc(gif, width, height, bits, 0, map);
  GifFreeMapObject(map);
  if (put != GIF_OK) return std::unexpected("Failed to create encoder: " + stream->cause(gif->Error));
  return stream;
}

std::expected<void, std::string> GifStream::loop_forever() {
  GifFileType* gif = as_gif(gif_);
  static const char kApplication[] = "NETSCAPE2.0";
  const GifByteType count[3] = {1, 0, 0};  // sub-block 1, then the loop count 0: forever
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(gif, 11, kApplication) != GIF_OK || EGifPutExtensionBlock(gif, 3, count) != GIF_OK ||
      EGifPutExtensionTrailer(gif) != GIF_OK) {
    return std::unexpected("Failed to set repeat: " + cause(gif->Error));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> GifStream::compress(std::uint16_t left, std::uint16_t top,
                                                                          std::uint16_t width, std::uint16_t height,
                                                                          std::span<std::uint8_t> indices) {
  GifFileType* gif = as_gif(gif_);
  std::vector<std::uint8_t> bytes;
  sink_->memory = &bytes;
  bool ok = EGifPutImageDesc(gif, left, top, width, height, false, nullptr) == GIF_OK;
  for (std::uint16_t y = 0; ok && y < height; ++y) {
    ok = EGifPutLine(gif, indices.data() + std::size_t{y} * width, width) == GIF_OK;
  }
  sink_->memory = nullptr;
  if (!ok) return std::unexpected("Failed to write frame: " + giflib_text(gif->Error));
  return bytes;
}

std::expected<void, std::string> GifStream::write_frame(const std::vector<std::uint8_t>& image,
                                                        std::uint16_t delay_cs,
                                                        std::optional<std::uint8_t> transparent) {
  GifFileType* gif = as_gif(gif_);
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay_cs;
  control.TransparentColor = transparent ? *transparent : NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) {
    return std::unexpected("Failed to write frame: " + cause(gif->Error));
  }
  if (!sink_->file->write(image.data(), image.size())) {
    return std::unexpected("Failed to write frame: " + sink_->file->error());
  }
  return {};
}

std::expected<void, std::string> GifStream::finish() {
  int error = 0;
  const int closed = EGifCloseFile(as_gif(gif_), &error);
  gif_ = nullptr;
  if (closed != GIF_OK) return std::unexpected("Failed to write frame: " + cause(error));
  return {};
}

GifFrameLoop::GifFrameLoop(GifStream& stream, const gif_codec::GlobalPalette& palette, std::uint16_t width,
                           std::uint16_t height)
    : stream_(stream),
      palette_(palette),
      width_(width),
      height_(height),
      transparent_(static_cast<std::uint8_t>(palette.size())),
      previous_(std::size_t{width} * height),
      current_(std::size_t{width} * height) {}

std::expected<void, std::string> GifFrameLoop::add(std::span<const std::uint8_t> rgb, std::uint16_t delay_cs) {
  const std::uint64_t expected = std::uint64_t{width_} * height_ * 3;
  if (rgb.size() != expected) {
    return std::unexpected(fmt::format("Frame length {} != {}x{}x3", rgb.size(), width_, height_));
  }
  palette_.index_map_into(rgb, current_);

  std::vector<std::uint8_t> rect;
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t rect_width = width_;
  std::uint16_t rect_height = height_;
  std::optional<std::uint8_t> transparent;
  if (!have_previous_) {
    rect = current_;
  } else {
    const auto bounds = gif_codec::changed_bounds(previous_, current_, width_, height_);
    if (!bounds) {
      pending_delay_ = std::min<std::uint64_t>(std::uint64_t{pending_delay_} + delay_cs, UINT32_MAX);
      ++merged_;
      return {};
    }
    left = static_cast<std::uint16_t>(bounds->left);
    top = static_cast<std::uint16_t>(bounds->top);
    rect_width = static_cast<std::uint16_t>(bounds->right - bounds->left + 1);
    rect_height = static_cast<std::uint16_t>(bounds->bottom - bounds->top + 1);
    rect.assign(std::size_t{rect_width} * rect_height, transparent_);
    for (std::size_t y = 0; y < rect_height; ++y) {
      const std::size_t row = (top + y) * width_ + left;
      const std::uint8_t* now = current_.data() + row;
      const std::uint8_t* before = previous_.data() + row;
      std::uint8_t* out = rect.data() + y * rect_width;
      for (std::size_t x = 0; x < rect_width; ++x) {
        if (now[x] != before[x]) out[x] = now[x];
      }
    }
    transparent = transparent_;
  }

  auto image = stream_.compress(left, top, rect_width, rect_height, rect);
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto flushed = flush_pending(); !flushed) return flushed;
  pending_ = std::move(*image);
  pending_transparent_ = transparent;
  pending_delay_ = delay_cs;
  previous_.swap(current_);
  have_previous_ = true;
  return {};
}

std::expected<void, std::string> GifFrameLoop::flush_pending() {
  if (!pending_) return {};
  const auto delay = static_cast<std::uint16_t>(std::min<std::uint32_t>(pending_delay_, 65535));
  if (auto w = stream_.write_frame(*pending_, delay, pending_transparent_); !w) return w;
  pending_.reset();
  ++written_;
  return {};
}

std::expected<void, std::string> GifFrameLoop::finish() { return flush_pending(); }

}  // namespace tvl_capture_encode::detail
