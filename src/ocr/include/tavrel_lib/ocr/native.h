#pragma once

// Native recognition: the image brought to 8-bit grey, a text source that
// finds its lines (each a text, a confidence 0..1 and a box normalised to
// the image, origin at the lower-left corner), and those observations
// turned into the result: the text from the top of the image down, one
// block per observation in pixels, a detail row per observation and the
// mean confidence. The source here is tesseract's library, in process.
//
// Nothing is shared between calls; safe from any thread. A call blocks its
// thread until the source has finished.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/result.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::ocr {

// One 8-bit channel, rows of exactly `width` bytes, top row first.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Rec. 709 luma (0.2126 R, 0.7152 G, 0.0722 B) at 8 bits; alpha dropped,
// not blended; 16-bit and float samples scaled (float clamped to 0..1).
GreyImage to_grey(const tvl_image::Picture& picture);

struct Observation {
  std::string text;
  double confidence = 0;
  // Fractions of the width (x, w) and height (y, h); (x, y) is the box's
  // lower-left corner, y grows upward.
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// Finds the lines of `image` in the languages named by their tesseract data
// names, in a fixed order; an error text when it cannot run.
using TextSource =
    std::function<std::expected<std::vector<Observation>, std::string>(const GreyImage& image,
                                                                        const std::vector<std::string>& languages)>;

// How the library source reads a picture.
struct LibraryRun {
  // The recognition of one picture ends with an error past this.
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  // At most this many strips, cut at blank rows, read side by side, each
  // on a thread of the call's own, joined before it returns.
  unsigned strips = 4;
};

// Tesseract's library in process: one text line an observation, the lines
// of each strip in tesseract's order, the strips from the top. Languages
// whose data is missing fail the call naming the Debian package to install.
TextSource tesseract_library_source(LibraryRun run = {});

// The observations of an image `width` × `height` as a result:
//   - text: sorted by y, highest first (stable; x plays no part), joined by
//     a line feed where y moves by more than half the previous line's
//     height, else by a space;
//   - blocks in the observations' order, in pixels rounded half away from
//     zero and clamped to 0..2^32-1, top edge from the image's top;
//   - details: one compact JSON array, a row per observation of twelve
//     string values ("left", "top", "width", "height", "conf" as shortest
//     decimal texts, "top" measured from the top as in the blocks, the six
//     counters "0", "text"), keys in ascending order; "[]" for none;
//   - confidence: the mean of the observations', 0 for none.
OcrResult assemble_observations(const std::vector<Observation>& observations, std::uint32_t width,
                                std::uint32_t height);

// The shortest decimal text that reads back as `value`: never an exponent,
// a whole value without a fraction ("1", "0", "-2").
std::string number_text(double value);

// `picture` through `source` in `languages` (tesseract names of each).
std::expected<OcrResult, std::string> perform_ocr_native(const tvl_image::Picture& picture,
                                                         const std::vector<Language>& languages,
                                                         const TextSource& source);

}  // namespace tavrel_lib::ocr
