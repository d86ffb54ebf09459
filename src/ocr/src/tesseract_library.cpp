// The native source over tesseract's library: the picture cut at blank rows
// into strips read side by side, one engine a strip, the page laid out
// automatically, one observation a text line.

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tavrel_lib/ocr/language.h"
#include "tavrel_lib/ocr/native.h"

namespace tavrel_lib::ocr {
namespace {

// Screens are read at about this many dots an inch; tesseract needs some
// figure to size its text.
constexpr int kScreenDpi = 96;
// A strip shorter than this is not worth an engine of its own: loading the
// language data would cost more than the rows save.
constexpr std::uint32_t kMinStripRows = 160;
// Rows whose lightest and darkest pixels differ by no more than this hold
// no text; three of them in a row are a gap between lines.
constexpr int kBlankRowSpread = 24;
constexpr std::uint32_t kGapRows = 3;

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += '+';
    joined += name;
  }
  return joined.empty() ? "eng" : joined;
}

// tesseract's library runs its networks in OpenMP teams of up to four
// threads that spin while they wait for each other. On a busy machine a
// waiting member spins on the core its partner needs: one 1920×1080 page
// took over a minute instead of eight seconds. While one lives, parallel
// regions started from its thread run on that thread alone; the strips are
// what runs side by side.
class OpenMpTeamsOff {
 public:
  OpenMpTeamsOff() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~OpenMpTeamsOff() { omp_set_max_active_levels(levels_); }
  OpenMpTeamsOff(const OpenMpTeamsOff&) = delete;
  OpenMpTeamsOff& operator=(const OpenMpTeamsOff&) = delete;

 private:
  int levels_;
};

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

bool blank_row(const GreyImage& image, std::uint32_t row) {
  const std::uint8_t* pixels = image.pixels.data() + std::size_t{row} * image.width;
  const auto [lightest, darkest] = std::minmax_element(pixels, pixels + image.width);
  return *darkest - *lightest <= kBlankRowSpread;
}

// The row ranges [cuts[i], cuts[i + 1]) of at most `parts` strips of about
// equal height, each cut in the middle of a gap of blank rows near its
// place, so that no line of text is split; one strip when no gap is near.
std::vector<std::uint32_t> strip_cuts(const GreyImage& image, unsigned parts) {
  parts = std::max(1U, std::min(parts, image.height / kMinStripRows));
  std::vector<std::uint32_t> cuts{0};
  if (parts > 1) {
    std::vector<bool> blank(image.height);
    for (std::uint32_t row = 0; row < image.height; ++row) blank[row] = blank_row(image, row);
    const auto gap_at = [&](std::uint32_t row) {
      return row >= 1 && row + 1 < image.height && blank[row - 1] && blank[row] && blank[row + 1];
    };
    static_assert(kGapRows == 3, "gap_at looks at three rows");
    const std::uint32_t share = image.height / parts;
    for (unsigned part = 1; part < parts; ++part) {
      const std::uint32_t wanted = part * share;
      for (std::uint32_t off = 0; off < share / 2; ++off) {
        const std::uint32_t row = gap_at(wanted - off) ? wanted - off : gap_at(wanted + off) ? wanted + off : 0;
        if (row == 0) continue;
        if (row >= cuts.back() + kMinStripRows / 2) cuts.push_back(row);
        break;
      }
    }
  }
  cuts.push_back(image.height);
  return cuts;
}

using LibraryLines = std::expected<std::vector<Observation>, std::string>;

// Why a strip gave no lines: its time ran out, or tesseract failed (text).
struct StripFailure {
  bool timed_out = false;
  std::string text;
};
using StripLines = std::expected<std::vector<Observation>, StripFailure>;

// Reads rows [top, bottom) of `image` with an engine already started in
// `languages`; boxes are fractions of the whole image. `limit` bounds the
// recognition.
StripLines read_strip(tesseract::TessBaseAPI& api, const GreyImage& image, std::uint32_t top, std::uint32_t bottom,
                 std::chrono::milliseconds limit) {
  // Its progress notes ("Detected 161 diacritics") would go to the
  // program's standard error.
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(image.pixels.data() + std::size_t{top} * image.width, static_cast<int>(image.width),
               static_cast<int>(bottom - top), 1, static_cast<int>(image.width));
  api.SetSourceResolution(kScreenDpi);
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(static_cast<std::int32_t>(
      std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, std::numeric_limits<std::int32_t>::max())));
  const int recognised = api.Recognize(&monitor);
  if (monitor.deadline_exceeded()) return std::unexpected(StripFailure{.timed_out = true});
  if (recognised != 0) return std::unexpected(StripFailure{.text = "Tesseract could not recognise the image"});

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
    int left = 0, line_top = 0, right = 0, line_bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &line_top, &right, &line_bottom)) continue;
    line_top += static_cast<int>(top);
    line_bottom += static_cast<int>(top);
    observations.push_back(Observation{.text = std::move(text),
                                       .confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0,
                                       .x = left / w,
                                       .y = (h - line_bottom) / h,
                                       .w = (right - left) / w,
                                       .h = (line_bottom - line_top) / h});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return observations;
}

LibraryLines recognise(const GreyImage& image, const std::vector<std::string>& languages, const LibraryRun& run) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> requested = languages.empty() ? std::vector<std::string>{"eng"} : languages;
  if (image.width == 0 || image.height == 0) return std::vector<Observation>{};
  const OpenMpTeamsOff teams_off;
  const std::string joined = join(requested);
  tesseract::TessBaseAPI first;
  const bool initialised = first.Init(nullptr, joined.c_str(), tesseract::OEM_LSTM_ONLY) == 0;
  if (auto missing = missing_languages(first, initialised, requested); !missing.empty()) {
    return std::unexpected(missing_language_data_text(missing));
  }
  if (!initialised) return std::unexpected(std::string("Tesseract could not start"));

  const std::vector<std::uint32_t> cuts = strip_cuts(image, run.strips);
  const std::size_t strips = cuts.size() - 1;
  std::vector<StripLines> outcomes(strips, StripLines{});
  const auto left = [&] {
    return run.time_limit -
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  {
    // The first strip is read here, with the engine that checked the
    // languages; the others each on a thread of their own, joined before
    // the outcomes are read. A strip whose thread cannot start is read
    // here as well, after the first.
    std::vector<std::size_t> read_here{0};
    std::vector<std::jthread> readers;
    for (std::size_t i = 1; i < strips; ++i) {
      try {
        readers.emplace_back([&, i] {
          const OpenMpTeamsOff strip_teams_off;
          tesseract::TessBaseAPI api;
          if (api.Init(nullptr, joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            outcomes[i] = std::unexpected(StripFailure{.text = "Tesseract could not start"});
            return;
          }
          outcomes[i] = read_strip(api, image, cuts[i], cuts[i + 1], left());
        });
      } catch (const std::system_error&) {
        read_here.push_back(i);
      }
    }
    for (const std::size_t i : read_here) outcomes[i] = read_strip(first, image, cuts[i], cuts[i + 1], left());
  }

  std::vector<Observation> observations;
  for (StripLines& outcome : outcomes) {
    if (!outcome) {
      if (!outcome.error().timed_out) return std::unexpected(std::move(outcome.error().text));
      return std::unexpected(fmt::format("Text recognition did not finish within {:g} seconds",
                                         static_cast<double>(run.time_limit.count()) / 1000));
    }
    std::ranges::move(*outcome, std::back_inserter(observations));
  }
  return observations;
}

}  // namespace

TextSource tesseract_library_source(LibraryRun run) {
  return [run](const GreyImage& image, const std::vector<std::string>& languages) {
    return recognise(image, languages, run);
  };
}

}  // namespace tavrel_lib::ocr
