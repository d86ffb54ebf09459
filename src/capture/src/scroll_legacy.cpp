// The older automatic scrolling capture: one call that brings the scrolled
// application back, puts the overlay away, scrolls by key presses, grabs
// the region after each step until its far end stops changing, and writes
// the stitched picture. It shares no state with the session of the newer
// commands.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/capture/scroll_capture.h"

namespace tavrel_lib::capture::scroll {
namespace {

constexpr std::uint32_t kMostFrames = 100;
constexpr std::uint32_t kLeastStepDelayMs = 200;
constexpr std::size_t kWindow = 8;
constexpr double kSameEnough = 0.95;

// The text is what it always was, byte for byte: a line break, six
// indented lines each ending in a line break, and the indentation of the
// line that followed.
constexpr std::string_view kScript =
    "\n"
    "                    tell application \"System Events\"\n"
    "                        repeat 5 times\n"
    "                            key code 125 using {option down}\n"
    "                            delay 0.05\n"
    "                        end repeat\n"
    "                    end tell\n"
    "                ";

constexpr std::string_view kDownKeyCode = "125";

double luma(const std::uint8_t* px) { return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]; }

struct Parsed {
  std::vector<ScriptPress> presses;
  std::size_t next = 0;
};

std::expected<Parsed, std::string> parse_block(const std::vector<std::string>& lines, std::size_t from, bool in_repeat) {
  Parsed out;
  std::size_t i = from;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.starts_with("tell application ") || line == "end tell") continue;
    if (line == "end repeat") {
      if (!in_repeat) return std::unexpected(fmt::format("line {}: end repeat without repeat", i + 1));
      out.next = i + 1;
      return out;
    }
    unsigned count = 0;
    if (std::sscanf(line.c_str(), "repeat %u times", &count) == 1) {
      auto inner = parse_block(lines, i + 1, true);
      if (!inner) return inner;
      for (unsigned k = 0; k < count; ++k) out.presses.insert(out.presses.end(), inner->presses.begin(), inner->presses.end());
      i = inner->next - 1;
      continue;
    }
    if (line.starts_with("key code ")) {
      std::string_view rest = std::string_view(line).substr(9);
      const bool alt = rest.ends_with(" using {option down}");
      if (alt) rest.remove_suffix(std::string_view(" using {option down}").size());
      if (rest != kDownKeyCode) return std::unexpected(fmt::format("line {}: unknown key code {}", i + 1, rest));
      out.presses.push_back({keyhook::Key::DownArrow, alt, {}});
      continue;
    }
    double seconds = 0;
    if (std::sscanf(line.c_str(), "delay %lf", &seconds) == 1 && seconds >= 0 && seconds < 60) {
      if (out.presses.empty()) return std::unexpected(fmt::format("line {}: delay before any key", i + 1));
      out.presses.back().pause += std::chrono::milliseconds(std::lround(seconds * 1000));
      continue;
    }
    return std::unexpected(fmt::format("line {}: cannot read \"{}\"", i + 1, line));
  }
  if (in_repeat) return std::unexpected(std::string("repeat without end repeat"));
  out.next = i;
  return out;
}


}  // namespace

std::string_view legacy_scroll_script() { return kScript; }

std::expected<std::vector<ScriptPress>, std::string> parse_key_script(std::string_view script) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= script.size()) {
    const std::size_t end = std::min(script.find('\n', at), script.size());
    lines.emplace_back(orvane_utils::text::trim(script.substr(at, end - at)));
    at = end + 1;
  }
  auto parsed = parse_block(lines, 0, false);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->presses);
}

bool legacy_scroll_stopped(RgbaView a, RgbaView b, ScrollDirection direction) {
  const std::uint32_t w = a.width;
  const std::uint32_t h = a.height;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  if (direction == ScrollDirection::kVertical) {
    if (w == 0) return true;
    y0 = static_cast<std::uint32_t>(h * 0.75);
    if (h <= y0) return true;
  } else {
    if (h == 0) return true;
    x0 = static_cast<std::uint32_t>(w * 0.75);
    if (w <= x0) return true;
  }
  const double c1 = (0.01 * 255) * (0.01 * 255);
  const double c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  std::size_t counted = 0;
  for (std::uint32_t wy = y0; wy < h; wy += kWindow) {
    for (std::uint32_t wx = x0; wx < w; wx += kWindow) {
      const std::uint32_t ww = std::min<std::uint32_t>(kWindow, w - wx);
      const std::uint32_t wh = std::min<std::uint32_t>(kWindow, h - wy);
      if (ww < 2 || wh < 2) continue;
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (std::uint32_t y = wy; y < wy + wh; ++y) {
        for (std::uint32_t x = wx; x < wx + ww; ++x) {
          const std::size_t i = (std::size_t{y} * w + x) * 4;
          const double la = luma(&a.pixels[i]);
          const double lb = luma(&b.pixels[i]);
          sa += la;
          sb += lb;
          saa += la * la;
          sbb += lb * lb;
          sab += la * lb;
        }
      }
      const double m = static_cast<double>(ww) * wh;
      const double ma = sa / m;
      const double mb = sb / m;
      const double va = saa / m - ma * ma;
      const double vb = sbb / m - mb * mb;
      const double cov = sab / m - ma * mb;
      const double d = (ma * ma + mb * mb + c1) * (va + vb + c2);
      sum += std::abs(d) > 2.220446049250313e-16 ? (2 * ma * mb + c1) * (2 * cov + c2) / d : 0;
      ++counted;
    }
  }
  if (counted == 0) return true;
  return sum / static_cast<double>(counted) >= kSameEnough;
}

std::expected<AutoScrollCaptureResult, std::string> ScrollCapture::auto_scroll_capture(
    const tvl_models::ScrollCaptureConfig& config) {
  orvane_utils::log::info(kScrollLog, "[Capture] auto_scroll_capture (legacy): {}", tvl_models::debug_text(config));
  const auto geometry = ports_.overlay_geometry();
  if (!geometry) return std::unexpected(geometry.error());
  if (ports_.restore_last_window) ports_.restore_last_window();
  ports_.sleep(std::chrono::milliseconds(100));
  if (ports_.hide_overlay) ports_.hide_overlay();
  ports_.sleep(std::chrono::milliseconds(300));

  const Region& r = config.region;
  const std::uint32_t n = std::min(config.max_scrolls, kMostFrames);
  const auto delay = std::chrono::milliseconds(std::max(config.scroll_delay, kLeastStepDelayMs));
  Region rect = r;
  rect.x = std::max(rect.x, 0);
  rect.y = std::max(rect.y, 0);
  // The pointer over the region's middle, in the desktop's top-left
  // coordinates that the input layer takes.
  const double cx = static_cast<double>(r.x) + geometry->origin_x + r.width * 0.5;
  const double cy = static_cast<double>(r.y) + geometry->origin_y + r.height * 0.5;
  if (ports_.simulate) ports_.simulate(keyhook::MouseMove{cx, cy});
  ports_.sleep(std::chrono::milliseconds(50));

  const auto presses = parse_key_script(kScript);
  std::vector<RgbaImage> frames;
  for (std::uint32_t k = 0; k < n; ++k) {
    auto frame = grab_prefixed(geometry->monitor_id, geometry->origin_x, geometry->origin_y, rect, "Failed to get monitor: ");
    if (!frame) return std::unexpected(frame.error());
    if (!frames.empty() && frames.back().width == frame->width && frames.back().height == frame->height &&
        legacy_scroll_stopped(frames.back().view(), frame->view(), config.scroll_direction)) {
      break;
    }
    frames.push_back(std::move(*frame));
    if (k + 1 < n) {
      if (presses && ports_.simulate) {
        for (const ScriptPress& p : *presses) {
          if (p.alt) ports_.simulate(keyhook::KeyPress{keyhook::Key::Alt});
          ports_.simulate(keyhook::KeyPress{p.key});
          ports_.simulate(keyhook::KeyRelease{p.key});
          if (p.alt) ports_.simulate(keyhook::KeyRelease{keyhook::Key::Alt});
          ports_.sleep(p.pause);
        }
      }
      ports_.sleep(delay);
    }
  }
  if (frames.empty()) return std::unexpected(std::string("No frames captured"));
  const RgbaImage image = stitch_all(frames, ScrollDirection::kVertical);
  frames.clear();
  const auto dir = ports_.captures_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path path = *dir / output_name();
  if (auto written = write_scroll_png(path, image); !written) return std::unexpected("Failed to save: " + written.error());
  return AutoScrollCaptureResult{image.width, image.height, path.string()};
}

}  // namespace tavrel_lib::capture::scroll
