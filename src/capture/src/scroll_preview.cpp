#include <algorithm>
#include <cmath>

#include <sodium.h>

#include "tavrel_lib/capture/scroll_frames.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::capture::scroll {
namespace {

constexpr std::uint32_t kPreviewBreadth = 480;
constexpr std::uint32_t kPreviewLength = 2048;
constexpr float kLeastView = 0.04f;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::uint32_t round_at_least_1(float v) {
  const float r = std::round(v);
  if (!(r >= 1)) return 1;
  if (r >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// The last `keep` lines of the picture along the axis.
tvl_image::Picture keep_end(const tvl_image::Picture& p, std::uint32_t keep, bool vertical) {
  tvl_image::Picture out = p;
  if (vertical) {
    out.height = keep;
    const std::size_t row = p.row_bytes();
    out.data.assign(p.data.end() - static_cast<std::ptrdiff_t>(row * keep), p.data.end());
    return out;
  }
  out.width = keep;
  out.data.clear();
  out.data.reserve(std::size_t{keep} * p.height * 4);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const auto row = p.data.begin() + static_cast<std::ptrdiff_t>(y * p.row_bytes());
    out.data.insert(out.data.end(), row + static_cast<std::ptrdiff_t>(std::size_t{p.width - keep} * 4), row + static_cast<std::ptrdiff_t>(p.row_bytes()));
  }
  return out;
}

}  // namespace

std::expected<ScrollPreview, std::string> encode_scroll_preview(const RgbaImage& canvas, std::uint32_t view_width,
                                                                std::uint32_t view_height, ScrollDirection direction) {
  const bool vertical = direction == ScrollDirection::kVertical;
  const std::uint32_t w = canvas.width;
  const std::uint32_t h = canvas.height;
  const float W = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float H = static_cast<float>(std::max<std::uint32_t>(h, 1));
  std::uint32_t pw = 0;
  std::uint32_t ph = 0;
  float s = 1;
  bool fits = false;
  if (vertical) {
    pw = std::min<std::uint32_t>(std::max<std::uint32_t>(w, 1), kPreviewBreadth);
    s = static_cast<float>(pw) / W;
    ph = round_at_least_1(H * s);
    fits = w <= kPreviewBreadth && static_cast<float>(ph) == H;
  } else {
    ph = std::min<std::uint32_t>(std::max<std::uint32_t>(h, 1), kPreviewBreadth);
    s = static_cast<float>(ph) / H;
    pw = round_at_least_1(W * s);
    fits = h <= kPreviewBreadth && static_cast<float>(pw) == W;
  }
  tvl_image::Picture picture{.width = std::max<std::uint32_t>(w, 1), .height = std::max<std::uint32_t>(h, 1), .channels = 4};
  if (w == 0 || h == 0) {
    picture.data.assign(std::size_t{picture.width} * picture.height * 4, 0);
  } else {
    picture.data = canvas.pixels;
    picture.data.resize(std::size_t{w} * h * 4, 0);
  }
  if (!fits) picture = tvl_image::resize(picture, pw, ph);

  const std::uint32_t length = vertical ? picture.height : picture.width;
  ScrollPreview preview;
  preview.direction = direction;
  float cut = 0;
  if (length > kPreviewLength) {
    picture = keep_end(picture, kPreviewLength, vertical);
    preview.truncated = true;
    cut = static_cast<float>(length - kPreviewLength);
  }
  const float view = vertical ? std::min(static_cast<float>(view_height), H) : std::min(static_cast<float>(view_width), W);
  const float n = static_cast<float>(std::max<std::uint32_t>(vertical ? picture.height : picture.width, 1));
  const float total = vertical ? H : W;
  preview.viewport_start = std::clamp(((total - view) * s - cut) / n, 0.0f, 1.0f);
  const float e = ((total * s - cut) / n);
  preview.viewport_end = std::isnan(e) ? preview.viewport_start + kLeastView
                                       : std::max(preview.viewport_start + kLeastView, std::clamp(e, 0.0f, 1.0f));

  auto encoded = tvl_image::encode_webp_lossless(picture);
  if (!encoded) return std::unexpected("WebP encode: " + encoded.error());
  preview.image = base64(*encoded);
  return preview;
}

}  // namespace tavrel_lib::capture::scroll
