#include "tvl_capture_encode/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "output_file.h"

namespace tvl_capture_encode::webp {
namespace {

struct EncoderDeleter {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

std::string encoder_error(const WebPAnimEncoder* encoder) {
  const char* text = WebPAnimEncoderGetError(const_cast<WebPAnimEncoder*>(encoder));
  if (text == nullptr || *text == '\0') return "unknown WebP anim encoder error";
  // libwebp's texts are ASCII; anything else is replaced.
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

int advance(int timestamp, std::uint16_t delay_cs) {
  const std::int64_t next = std::int64_t{timestamp} + std::int64_t{delay_cs} * 10;
  return static_cast<int>(std::min<std::int64_t>(next, std::numeric_limits<int>::max()));
}

}  // namespace

float quality_for_level(std::uint32_t level) {
  if (level == 0) return 100.0f;
  const std::uint32_t l = std::min<std::uint32_t>(level, 30);
  return static_cast<float>(100 - (l * 100 - 100) / 29);
}

std::expected<void, std::string> write_rgb_animated_webp(const std::filesystem::path& path, std::uint16_t width,
                                                         std::uint16_t height, std::span<const RgbFrame> frames,
                                                         std::uint32_t quality_level) {
  if (frames.empty()) return std::unexpected(std::string("No frames to encode"));
  const std::size_t frame_bytes = std::size_t{width} * height * 3;
  for (const RgbFrame& frame : frames) {
    if (frame.rgb.size() != frame_bytes) return std::unexpected(std::string("Frame size mismatch"));
  }

  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(std::string("WebP config init failed"));
  config.lossless = 0;
  config.quality = quality_for_level(quality_level);
  config.method = 4;
  if (!WebPValidateConfig(&config)) return std::unexpected(std::string("Invalid WebP config"));

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) {
    return std::unexpected(std::string("WebP anim encoder options init failed"));
  }
  options.anim_params.loop_count = 0;

  std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder(WebPAnimEncoderNew(width, height, &options));
  if (!encoder) return std::unexpected(std::string("WebP anim encoder alloc failed"));

  int timestamp = 0;
  for (const RgbFrame& frame : frames) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return std::unexpected(std::string("WebPPicture init failed"));
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    if (!WebPPictureImportRGB(&picture, frame.rgb.data(), width * 3)) {
      WebPPictureFree(&picture);
      return std::unexpected(std::string("WebPPictureImportRGB failed"));
    }
    const int added = WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
    WebPPictureFree(&picture);
    if (!added) return std::unexpected(encoder_error(encoder.get()));
    timestamp = advance(timestamp, frame.delay_cs);
  }
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) {
    return std::unexpected(encoder_error(encoder.get()));
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) return std::unexpected(encoder_error(encoder.get()));
  const std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  encoder.reset();

  auto file = detail::OutputFile::create(path);
  if (!file) return std::unexpected("Create: " + file.error());
  if (!file->write(bytes.data(), bytes.size())) return std::unexpected("Write: " + file->error());
  if (auto committed = file->commit(); !committed) return std::unexpected("Write: " + committed.error());
  return {};
}

}  // namespace tvl_capture_encode::webp
