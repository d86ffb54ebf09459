#include "tvl_capture_encode/gif_decoder.h"

#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "gif_decode.h"
#include "output_file.h"

namespace tvl_capture_encode::gif_codec {
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::string giflib_text(int error) {
  const char* text = GifErrorString(error);
  return text != nullptr ? text : fmt::format("giflib error {}", error);
}

int read_from_file(GifFileType* gif, GifByteType* bytes, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(std::fread(bytes, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(gif->UserData)));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// An opened file with its header, logical screen and global table read.
struct OpenGif {
  std::unique_ptr<std::FILE, FileCloser> file;
  GifHandle gif;
};

std::expected<OpenGif, std::string> open_gif(const std::filesystem::path& path) {
  OpenGif open;
  open.file.reset(std::fopen(path.c_str(), "rbe"));
  if (!open.file) return std::unexpected("Open: " + detail::system_text(errno));
  struct stat st {};
  if (::fstat(::fileno(open.file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected("Open: " + detail::system_text(EISDIR));
  }
  std::setvbuf(open.file.get(), nullptr, _IOFBF, kReadBuffer);
  int error = 0;
  open.gif.reset(DGifOpen(open.file.get(), read_from_file, &error));
  if (!open.gif) return std::unexpected("Decode: " + giflib_text(error));
  return open;
}

// One image of the stream: where it goes and its indices, rows in display
// order.
struct Image {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  const ColorMapObject* colors = nullptr;
  std::vector<std::uint8_t> indices;
};

std::string read_failure(GifFileType* gif) { return "Read frame: " + giflib_text(gif->Error); }

// Reads the image whose descriptor comes next. `before_pixels` may refuse
// it (its error text) once its size is known.
template <class Check>
std::expected<Image, std::string> read_image(GifFileType* gif, Check before_pixels) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(read_failure(gif));
  Image image;
  image.left = gif->Image.Left;
  image.top = gif->Image.Top;
  image.width = std::max(gif->Image.Width, 0);
  image.height = std::max(gif->Image.Height, 0);
  image.colors = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  const std::uint64_t area = std::uint64_t(image.width) * std::uint64_t(image.height);
  if (area * 4 > kImageByteLimit) {
    return std::unexpected(fmt::format("Read frame: an image of {}x{} is past the limit of {} bytes", image.width,
                                       image.height, kImageByteLimit));
  }
  if (auto refused = before_pixels(image); !refused.empty()) return std::unexpected(std::move(refused));
  if (area == 0) {
    // No pixels to read, but the image's data blocks still follow.
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return std::unexpected(read_failure(gif));
    while (block != nullptr) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return std::unexpected(read_failure(gif));
    }
    return image;
  }
  image.indices.resize(static_cast<std::size_t>(area));
  const auto row = [&](int y) { return image.indices.data() + std::size_t(y) * std::size_t(image.width); };
  if (gif->Image.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < image.height; y += kStep[pass]) {
        if (DGifGetLine(gif, row(y), image.width) == GIF_ERROR) return std::unexpected(read_failure(gif));
      }
    }
  } else {
    for (int y = 0; y < image.height; ++y) {
      if (DGifGetLine(gif, row(y), image.width) == GIF_ERROR) return std::unexpected(read_failure(gif));
    }
  }
  return image;
}

// The graphic control extension that applies to the next image, if the
// extension just reached is one; the other extensions are skipped.
std::expected<std::optional<GraphicsControlBlock>, std::string> read_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(read_failure(gif));
  std::optional<GraphicsControlBlock> control;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock gcb{};
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) control = gcb;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(read_failure(gif));
  }
  return control;
}

// Walks the stream's records, handing each image and its control block to
// `on_image`, which may stop the walk with an error text.
template <class Check, class OnImage>
std::expected<void, std::string> walk(GifFileType* gif, Check check, OnImage on_image) {
  std::optional<GraphicsControlBlock> control;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(read_failure(gif));
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        auto extension = read_extension(gif);
        if (!extension) return std::unexpected(std::move(extension.error()));
        if (*extension) control = *extension;
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        auto image = read_image(gif, check);
        if (!image) return std::unexpected(std::move(image.error()));
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        if (control) gcb = *control;
        control.reset();
        if (auto stop = on_image(*image, gcb); !stop.empty()) return std::unexpected(std::move(stop));
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return {};
      default:
        return std::unexpected(read_failure(gif));
    }
  }
}

void draw(const Image& image, int transparent, std::vector<std::uint8_t>& canvas, std::uint16_t width,
          std::uint16_t height) {
  const int count = image.colors != nullptr ? image.colors->ColorCount : 0;
  for (int r = 0; r < image.height; ++r) {
    const long y = long(image.top) + r;
    if (y >= height) break;
    const std::uint8_t* in = image.indices.data() + std::size_t(r) * std::size_t(image.width);
    std::uint8_t* out_row = canvas.data() + std::size_t(y) * width * 4;
    for (int c = 0; c < image.width; ++c) {
      const long x = long(image.left) + c;
      if (x >= width) break;
      const int index = in[c];
      if (index == transparent) continue;
      std::uint8_t* px = out_row + std::size_t(x) * 4;
      if (index < count) {
        const GifColorType& color = image.colors->Colors[index];
        px[0] = color.Red;
        px[1] = color.Green;
        px[2] = color.Blue;
      } else {
        px[0] = px[1] = px[2] = 0;  // past the table: black
      }
      px[3] = 255;
    }
  }
}

std::expected<DecodedGif, std::string> decode(const std::filesystem::path& path, std::uint64_t budget) {
  auto open = open_gif(path);
  if (!open) return std::unexpected(std::move(open.error()));
  GifFileType* gif = open->gif.get();
  DecodedGif decoded;
  decoded.width = static_cast<std::uint16_t>(std::max(gif->SWidth, 0));
  decoded.height = static_cast<std::uint16_t>(std::max(gif->SHeight, 0));
  const std::uint64_t area = std::uint64_t{decoded.width} * decoded.height;
  const std::uint64_t canvases = 2 * area * 4;
  if (canvases + area * 3 > budget) {
    return std::unexpected(fmt::format("Decode: a logical screen of {}x{} needs more memory than the {} bytes allowed",
                                       decoded.width, decoded.height, budget));
  }
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(area * 4), 0);
  std::vector<std::uint8_t> saved;
  int previous_disposal = DISPOSE_DO_NOT;

  const auto check = [&](const Image&) -> std::string {
    const std::uint64_t frames = decoded.frames.size() + 1;
    if (canvases + frames * area * 3 > budget) {
      return fmt::format("Read frame: {} frames of {}x{} need more memory than the {} bytes allowed", frames,
                         decoded.width, decoded.height, budget);
    }
    return {};
  };
  const auto on_image = [&](const Image& image, const GraphicsControlBlock& gcb) -> std::string {
    if (previous_disposal == DISPOSE_BACKGROUND) {
      std::fill(canvas.begin(), canvas.end(), 0);
    } else if (previous_disposal == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    // Only an image that will be undone needs the canvas as it was before it.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    draw(image, gcb.TransparentColor, canvas, decoded.width, decoded.height);
    RgbFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(area * 3)),
                   static_cast<std::uint16_t>(std::clamp(gcb.DelayTime, 0, 65535))};
    std::uint8_t* out = frame.rgb.data();
    for (std::size_t i = 0; i < area; ++i) std::memcpy(out + 3 * i, &canvas[4 * i], 3);
    decoded.frames.push_back(std::move(frame));
    previous_disposal = gcb.DisposalMode;
    return {};
  };
  if (auto walked = walk(gif, check, on_image); !walked) return std::unexpected(std::move(walked.error()));
  if (decoded.frames.empty()) return std::unexpected(std::string("GIF has no frames"));
  return decoded;
}

}  // namespace

std::expected<DecodedGif, std::string> decode_gif_to_frames(const std::filesystem::path& path) {
  return detail::decode_gif_within(path, kDecodeBudget);
}

std::expected<float, std::string> gif_total_duration_sec(const std::filesystem::path& path) {
  try {
    auto open = open_gif(path);
    if (!open) return std::unexpected(std::move(open.error()));
    float total = 0.0f;
    const auto check = [](const Image&) { return std::string(); };
    const auto on_image = [&](const Image&, const GraphicsControlBlock& gcb) {
      total += static_cast<float>(std::clamp(gcb.DelayTime, 0, 65535)) / 100.0f;
      return std::string();
    };
    if (auto walked = walk(open->gif.get(), check, on_image); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    return total;
  } catch (const std::bad_alloc&) {
    return std::unexpected("Read frame: " + detail::system_text(ENOMEM));
  }
}

std::vector<RgbFrame> frames_in_order(std::span<const RgbFrame> frames, std::span<const std::uint32_t> order) {
  std::vector<RgbFrame> out;
  out.reserve(order.size());
  for (const std::uint32_t index : order) out.push_back(frames[index]);
  return out;
}

}  // namespace tvl_capture_encode::gif_codec

namespace tvl_capture_encode::detail {

std::expected<gif_codec::DecodedGif, std::string> decode_gif_within(const std::filesystem::path& path,
                                                                    std::uint64_t budget) {
  try {
    return gif_codec::decode(path, budget);
  } catch (const std::bad_alloc&) {
    return std::unexpected("Read frame: " + system_text(ENOMEM));
  }
}

}  // namespace tvl_capture_encode::detail
