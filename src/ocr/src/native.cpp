#include "tavrel_lib/ocr/native.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <nlohmann/json.hpp>

namespace tavrel_lib::ocr {
namespace {

std::uint8_t sample8(const std::uint8_t* sample, tvl_image::Samples samples) {
  switch (samples) {
    case tvl_image::Samples::U8:
      return *sample;
    case tvl_image::Samples::U16: {
      std::uint16_t v = 0;
      std::memcpy(&v, sample, sizeof v);
      return static_cast<std::uint8_t>((v + 128) / 257);
    }
    case tvl_image::Samples::F32: {
      float v = 0;
      std::memcpy(&v, sample, sizeof v);
      if (!(v > 0)) return 0;  // NaN too
      if (v >= 1) return 255;
      return static_cast<std::uint8_t>(std::lround(v * 255.0F));
    }
  }
  return 0;
}

std::uint32_t px(double v) {
  if (std::isnan(v)) return 0;
  const double rounded = std::round(v);
  if (rounded <= 0) return 0;
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

GreyImage to_grey(const tvl_image::Picture& picture) {
  GreyImage grey{picture.width, picture.height, {}};
  const std::size_t count = std::size_t{picture.width} * picture.height;
  grey.pixels.resize(count);
  const std::size_t step = picture.sample_bytes();
  const std::size_t stride = step * picture.channels;
  if (picture.data.size() < count * stride) return grey;
  const std::uint8_t* in = picture.data.data();
  for (std::size_t i = 0; i < count; ++i, in += stride) {
    if (picture.channels < 3) {
      grey.pixels[i] = sample8(in, picture.samples);
      continue;
    }
    const double luma = 0.2126 * sample8(in, picture.samples) + 0.7152 * sample8(in + step, picture.samples) +
                        0.0722 * sample8(in + 2 * step, picture.samples);
    grey.pixels[i] = static_cast<std::uint8_t>(std::min(255L, std::lround(luma)));
  }
  return grey;
}

std::string number_text(double value) {
  char buffer[512];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

OcrResult assemble_observations(const std::vector<Observation>& observations, std::uint32_t width,
                                std::uint32_t height) {
  OcrResult result;
  nlohmann::json details = nlohmann::json::array();
  for (const Observation& o : observations) {
    const double top = 1.0 - o.y - o.h;
    nlohmann::json row = nlohmann::json::object();
    for (const char* counter : {"level", "page_num", "block_num", "par_num", "line_num", "word_num"}) row[counter] = "0";
    row["left"] = number_text(o.x);
    row["top"] = number_text(top);
    row["width"] = number_text(o.w);
    row["height"] = number_text(o.h);
    row["conf"] = number_text(o.confidence);
    row["text"] = o.text;
    details.push_back(std::move(row));
    result.blocks.push_back(OcrTextBlock{.text = o.text,
                                         .confidence = o.confidence,
                                         .x = px(o.x * width),
                                         .y = px(top * height),
                                         .width = px(o.w * width),
                                         .height = px(o.h * height)});
  }
  result.details = details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::vector<const Observation*> lines;
  for (const Observation& o : observations) lines.push_back(&o);
  std::ranges::stable_sort(lines, [](const Observation* a, const Observation* b) { return a->y > b->y; });
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result.text += std::abs(lines[i - 1]->y - lines[i]->y) > lines[i - 1]->h / 2 ? '\n' : ' ';
    result.text += lines[i]->text;
  }

  const double sum = std::accumulate(observations.begin(), observations.end(), 0.0,
                                     [](double total, const Observation& o) { return total + o.confidence; });
  result.confidence = observations.empty() ? 0.0 : sum / static_cast<double>(observations.size());
  return result;
}

std::expected<OcrResult, std::string> perform_ocr_native(const tvl_image::Picture& picture,
                                                         const std::vector<Language>& languages,
                                                         const TextSource& source) {
  const GreyImage grey = to_grey(picture);
  std::vector<std::string> names;
  for (const Language language : languages) names.emplace_back(tesseract_code(language));
  auto observations = source(grey, names);
  if (!observations) return std::unexpected(std::move(observations.error()));
  return assemble_observations(*observations, picture.width, picture.height);
}

}  // namespace tavrel_lib::ocr
