#pragma once

// A tall page of known content and a screen that shows a window of it at
// a scripted offset, scrolled by the wheel clicks and key presses the
// capture posts; the events the capture sends, recorded. What the
// scrolling capture's tests drive it over.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tall_page.h"
#include "tavrel_lib/capture/scroll_capture.h"

namespace tavrel_lib::capture::scroll::testing {

// The tall page of the X11 tests (a long document that nothing in looks
// like a scroll bar), as an image.
inline RgbaImage make_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
  return RgbaImage{width, height, tvl_x11_test::tall_page_rgba(width, 0, height, seed)};
}

// Rows `top` … `top + rows` − 1 of `page`.
inline RgbaImage rows_of(const RgbaImage& page, std::uint32_t top, std::uint32_t rows) {
  RgbaImage out{page.width, rows, {}};
  const std::size_t row = std::size_t{page.width} * 4;
  out.pixels.assign(page.pixels.begin() + static_cast<std::ptrdiff_t>(top * row),
                    page.pixels.begin() + static_cast<std::ptrdiff_t>((top + rows) * row));
  return out;
}

// The share of pixels of `got` whose channels differ from `want` by more
// than 8, over the common size; 1 when the sizes differ.
inline double differing_share(const RgbaImage& got, const RgbaImage& want) {
  if (got.width != want.width || got.height != want.height) return 1.0;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(got.pixels[i + c]) - int(want.pixels[i + c])) > 8) {
        ++differ;
        break;
      }
    }
  }
  return static_cast<double>(differ) / static_cast<double>(got.pixels.size() / 4);
}

struct Event {
  std::string name;
  std::string payload;
  bool to_all = false;
};

// The page behind a viewport `view_rows` high at the top of the monitor;
// a wheel click moves it `pixels_per_click`, Alt+Down `pixels_per_key`.
class FakeScreen {
 public:
  FakeScreen(RgbaImage page, std::uint32_t view_rows, std::uint32_t pixels_per_click = 40,
             std::uint32_t pixels_per_key = 20)
      : page_(std::move(page)),
        other_page_(make_page(page_.width, page_.height, 99)),
        view_rows_(view_rows),
        per_click_(pixels_per_click),
        per_key_(pixels_per_key) {}

  void scroll_to(std::uint32_t offset) { offset_.store(std::min(offset, max_offset())); }
  std::uint32_t offset() const { return offset_.load(); }
  std::uint32_t max_offset() const { return page_.height - view_rows_; }
  const RgbaImage& page() const { return page_; }

  // Shows other content altogether (a page that jumped).
  void show_other(bool other) { other_.store(other); }
  void fail_grabs(std::optional<GrabError> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

  std::expected<RgbaImage, GrabError> grab(const Region& rect) {
    {
      std::lock_guard lock(mutex_);
      if (failure_) return std::unexpected(*failure_);
      ++grabs_;
    }
    const RgbaImage& source = other_.load() ? other_page_ : page_;
    const std::uint32_t top = offset_.load() + static_cast<std::uint32_t>(std::max(rect.y, 0));
    const std::uint32_t rows = std::min(rect.height, view_rows_);
    RgbaImage shown = rows_of(source, top, rows);
    if (rect.x == 0 && rect.width == page_.width) return shown;
    RgbaImage cut{rect.width, rows, {}};
    for (std::uint32_t y = 0; y < rows; ++y) {
      const auto from = shown.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * page_.width + rect.x) * 4);
      cut.pixels.insert(cut.pixels.end(), from, from + static_cast<std::ptrdiff_t>(std::size_t{rect.width} * 4));
    }
    return cut;
  }

  bool simulate(const keyhook::HookEventKind& event) {
    std::lock_guard lock(mutex_);
    posted_.push_back(event);
    if (const auto* wheel = std::get_if<keyhook::Wheel>(&event); wheel && wheel->delta_y < 0) {
      offset_.store(std::min<std::uint32_t>(offset_.load() + per_click_ * static_cast<std::uint32_t>(-wheel->delta_y), max_offset()));
    }
    if (const auto* key = std::get_if<keyhook::KeyPress>(&event)) {
      if (key->key.key() == keyhook::Key::Alt) alt_ = true;
      if (key->key.key() == keyhook::Key::DownArrow && alt_) {
        offset_.store(std::min<std::uint32_t>(offset_.load() + per_key_, max_offset()));
      }
    }
    if (const auto* key = std::get_if<keyhook::KeyRelease>(&event); key && key->key.key() == keyhook::Key::Alt) alt_ = false;
    return true;
  }

  std::vector<keyhook::HookEventKind> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::size_t wheel_clicks() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        posted_, [](const auto& e) { return std::holds_alternative<keyhook::Wheel>(e); }));
  }
  std::size_t grabs() const {
    std::lock_guard lock(mutex_);
    return grabs_;
  }

 private:
  RgbaImage page_;
  RgbaImage other_page_;
  std::uint32_t view_rows_;
  std::uint32_t per_click_;
  std::uint32_t per_key_;
  std::atomic<std::uint32_t> offset_{0};
  std::atomic<bool> other_{false};
  mutable std::mutex mutex_;
  std::optional<GrabError> failure_;
  std::vector<keyhook::HookEventKind> posted_;
  std::size_t grabs_ = 0;
  bool alt_ = false;
};

// The events sent, and the desktop calls made, in order.
class Recorder {
 public:
  void add(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::atomic<int> restores{0};
  std::atomic<int> focus_by_name{0};
  std::atomic<int> focus_at_point{0};
  std::atomic<int> hides{0};

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Ports over the screen and the recorder, files into `captures`, the
// clock at 1,700,000,000,000 ms; `workers` off: a start runs none.
inline ScrollPorts fake_ports(FakeScreen& screen, Recorder& rec, std::filesystem::path captures, bool workers) {
  ScrollPorts p;
  p.overlay_geometry = [] { return std::expected<OverlayGeometry, std::string>(OverlayGeometry{1.0, 0, 0, 0}); };
  p.grab = [&screen](std::optional<std::uint32_t>, std::int32_t, std::int32_t, const Region& rect) { return screen.grab(rect); };
  p.emit_capture = [&rec](std::string_view e, const std::string& payload) { rec.add({std::string(e), payload, false}); };
  p.emit_all = [&rec](std::string_view e, const std::string& payload) { rec.add({std::string(e), payload, true}); };
  p.restore_last_window = [&rec] { ++rec.restores; };
  p.focus_app_by_name = [&rec](const std::string&) {
    ++rec.focus_by_name;
    return true;
  };
  p.focus_app_at_point = [&rec](std::int32_t, std::int32_t) {
    ++rec.focus_at_point;
    return true;
  };
  p.exclude_overlay = [] { return std::expected<void, std::string>(); };
  p.hide_overlay = [&rec] { ++rec.hides; };
  p.captures_dir = [captures] { return std::expected<std::filesystem::path, std::string>(captures); };
  p.wall = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)); };
  p.open_editor = [](const std::string&, std::uint32_t, std::uint32_t) { return std::expected<void, std::string>(); };
  p.simulate = [&screen](const keyhook::HookEventKind& e) { return screen.simulate(e); };
  p.run_workers = workers;
  return p;
}

}  // namespace tavrel_lib::capture::scroll::testing
