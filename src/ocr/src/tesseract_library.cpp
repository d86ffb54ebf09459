// The native source over tesseract's library: one engine a call, the
// page laid out automatically, one observation a text line.

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/native.h"

namespace tavrel_lib::ocr {
namespace {

// Screens are read at about this many dots an inch; tesseract needs some
// figure to size its text.
constexpr int kScreenDpi = 96;

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += '+';
    joined += name;
  }
  return joined.empty() ? "eng" : joined;
}

// The requested languages tesseract could not load; each is tried on its
// own when the set as a whole failed.
std::vector<std::string> missing_languages(tesseract::TessBaseAPI& api, bool initialised,
                                           const std::vector<std::string>& requested) {
  std::vector<std::string> loaded;
  if (initialised) api.GetLoadedLanguagesAsVector(&loaded);
  std::vector<std::string> missing;
  for (const std::string& name : requested) {
    if (std::ranges::find(loaded, name) != loaded.end()) continue;
    if (!initialised) {
      tesseract::TessBaseAPI alone;
      const bool found = alone.Init(nullptr, name.c_str(), tesseract::OEM_LSTM_ONLY) == 0;
      alone.End();
      if (found) continue;
    }
    missing.push_back(name);
  }
  return missing;
}

std::expected<std::vector<Observation>, std::string> recognise(const GreyImage& image,
                                                               const std::vector<std::string>& languages) {
  std::vector<std::string> requested = languages.empty() ? std::vector<std::string>{"eng"} : languages;
  if (image.width == 0 || image.height == 0) return std::vector<Observation>{};
  tesseract::TessBaseAPI api;
  const bool initialised = api.Init(nullptr, join(requested).c_str(), tesseract::OEM_LSTM_ONLY) == 0;
  if (auto missing = missing_languages(api, initialised, requested); !missing.empty()) {
    return std::unexpected(missing_language_data_text(missing));
  }
  if (!initialised) return std::unexpected(std::string("Tesseract could not start"));
  // Its progress notes ("Detected 161 diacritics") would go to the
  // program's standard error.
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 1,
               static_cast<int>(image.width));
  api.SetSourceResolution(kScreenDpi);
  if (api.Recognize(nullptr) != 0) return std::unexpected(std::string("Tesseract could not recognise the image"));

  std::vector<Observation> observations;
  const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return observations;
  const double w = image.width;
  const double h = image.height;
  do {
    const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!utf8) continue;
    std::string text(utf8.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    observations.push_back(Observation{.text = std::move(text),
                                       .confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0,
                                       .x = left / w,
                                       .y = (h - bottom) / h,
                                       .w = (right - left) / w,
                                       .h = (bottom - top) / h});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  api.End();
  return observations;
}

}  // namespace

TextSource tesseract_library_source() { return recognise; }

}  // namespace tavrel_lib::ocr
