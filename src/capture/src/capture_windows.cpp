#include "tavrel_lib/capture/capture_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "log_text.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/window.h"
#include "tavrel_lib/capture/crop.h"

namespace tavrel_lib::capture {
namespace {

using log_text::elapsed;
using log_text::optional_text;

constexpr std::string_view kEditorTarget = "tavrel_lib::capture::editor";
constexpr std::string_view kPinTarget = "tavrel_lib::capture::pin";
constexpr int kTextPinWidth = 420;
constexpr int kTextPinHeight = 320;
constexpr int kTextPinMinWidth = 320;
constexpr int kTextPinMinHeight = 220;
constexpr int kTextPinMaxWidth = 1040;
constexpr int kTextPinMaxHeight = 960;

// A size in points as a whole number for the log: cut, within 32 bits.
std::uint32_t log_points(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
}

int whole(double points) { return static_cast<int>(std::lround(points)); }

// A pin: borderless, above the other windows, out of the taskbar,
// transparent where a compositor shows it (opaque without one).
shell::WindowConfig pin_config(const std::string& label, std::string url, int width, int height) {
  return {.label = label,
          .title = "Pin",
          .url = std::move(url),
          .width = width,
          .height = height,
          .decorations = false,
          .always_on_top = true,
          .transparent = true,
          .skip_taskbar = true};
}

}  // namespace

std::string encode_url_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string shortest_decimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of("eE") != std::string::npos) text = fmt::format("{:.0f}", value);
  return text;
}

std::string editor_url(std::uint32_t n, const EditorRequest& request, std::int32_t monitor_x, std::int32_t monitor_y,
                       double scale) {
  std::string url = fmt::format("/#/editor?id={}&path={}&width={}&height={}&x={}&y={}&monX={}&monY={}", n,
                                encode_url_component(request.image_path), request.width, request.height,
                                request.x.value_or(0), request.y.value_or(0), monitor_x, monitor_y);
  if (request.pending.value_or(false)) url += "&pending=1";
  if (request.session_crop.value_or(false)) url += "&sf=" + shortest_decimal(scale) + "&crop=1";
  return url;
}

std::string empty_editor_url(std::uint32_t n, bool recording) {
  return fmt::format("/#/editor?id={}&path=&width=0&height=0&x=0&y=0&monX=0&monY=0{}", n,
                     recording ? "&mode=recording" : "");
}

std::string editor_title(std::string_view image_path) {
  const bool gif = image_path.size() >= 4 && [&] {
    std::string tail(image_path.substr(image_path.size() - 4));
    std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".gif";
  }();
  return gif ? "GIF Editor" : "Screenshot Editor";
}

std::pair<double, double> editor_position(const session::CaptureSession& monitor) {
  const auto along = [](double origin, double size, double window) {
    double start = origin + (size - window) * 0.5;
    if (start + window > origin + size) start = std::max(origin, origin + size - window);
    return std::max(start, origin);
  };
  return {along(monitor.x, monitor.width, kEditorWidth), along(monitor.y, monitor.height, kEditorHeight)};
}

std::string pin_url(std::uint32_t n, const PinRequest& request) {
  std::string url = fmt::format("/#/pin?id={}&path={}&width={}&height={}&x={}&y={}", n,
                                encode_url_component(request.image_path), request.width, request.height,
                                request.x.value_or(0), request.y.value_or(0));
  if (request.original_path) url += "&originalPath=" + encode_url_component(*request.original_path);
  return url;
}

PinSize pin_size(std::uint32_t width, std::uint32_t height, double scale) {
  const double s = std::isnan(scale) ? basic::kSmallestCropScale : std::max(scale, basic::kSmallestCropScale);
  const double w = width / s;
  const double h = height / s;
  return {w, h, h > 0 ? w / h : 1.0};
}

std::string cut_pin_text(std::string text) {
  if (text.size() <= kMostPinText) return text;
  std::size_t cut = kMostPinText;
  // Back to the first byte of the character the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::pair<int, int> text_pin_size(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  if (!width || !height) return {kTextPinWidth, kTextPinHeight};
  return {static_cast<int>(std::clamp<std::uint32_t>(*width, kTextPinMinWidth, kTextPinMaxWidth)),
          static_cast<int>(std::clamp<std::uint32_t>(*height, kTextPinMinHeight, kTextPinMaxHeight))};
}

CaptureWindows::CaptureWindows(shell::App& app, std::shared_ptr<session::CaptureState> state, CaptureWindowPorts ports)
    : app_(app), state_(std::move(state)), ports_(std::move(ports)) {}

std::shared_ptr<shell::Window> CaptureWindows::window(const std::string& label) const {
  auto found = app_.window(label);
  return found ? *found : nullptr;
}

session::CaptureSession CaptureWindows::reference() const {
  if (auto session = state_->session()) return *session;
  if (ports_.primary_monitor) {
    if (const auto primary = ports_.primary_monitor()) {
      return {.scale = primary->scale_factor, .x = whole(primary->x), .y = whole(primary->y)};
    }
  }
  return {};
}

std::expected<std::string, std::string> CaptureWindows::create_editor_window(const EditorRequest& r) {
  orvane_utils::log::info(kEditorTarget, "[Editor] create_editor_window: {}x{} at {},{} from {} pending={} session_crop={}",
                          r.width, r.height, optional_text(r.x), optional_text(r.y), r.image_path,
                          optional_text(r.pending), optional_text(r.session_crop));
  const auto first = state_->session();
  const double scale = first ? first->scale : 1.0;
  if (ports_.settle) ports_.settle();
  const std::uint32_t n = next_number();
  const std::string label = fmt::format("editor_{}", n);
  const auto now = state_->session();
  const std::int32_t mon_x = now ? now->x : first ? first->x : 0;
  const std::int32_t mon_y = now ? now->y : first ? first->y : 0;
  orvane_utils::log::info(kEditorTarget, "[Editor] Creating window {}, size {}x{}, scale={}", label, kEditorWidth,
                          kEditorHeight, shortest_decimal(scale));
  auto made = app_.create_window({.label = label,
                                  .title = editor_title(r.image_path),
                                  .url = editor_url(n, r, mon_x, mon_y, scale),
                                  .width = kEditorWidth,
                                  .height = kEditorHeight});
  if (!made) return std::unexpected("Failed to create editor window: " + made.error().text());
  std::optional<std::pair<double, double>> at;
  if (const auto monitor = state_->session()) {
    orvane_utils::log::info(kEditorTarget, "[Editor] Centering on session monitor: x={}, y={}, size={}x{}", monitor->x,
                            monitor->y, monitor->width, monitor->height);
    at = editor_position(*monitor);
  } else {
    orvane_utils::log::warn(kEditorTarget, "[Editor] No session, centering on current monitor");
  }
  if (ports_.place_and_show) ports_.place_and_show(*made, at, kEditorWidth, kEditorHeight);
  if (ports_.focus) ports_.focus(label);
  orvane_utils::log::info(kEditorTarget, "[Editor] Editor window created: {}", label);
  return label;
}

std::expected<std::string, std::string> CaptureWindows::open_editor_window_empty(const std::optional<std::string>& mode) {
  if (ports_.settle) ports_.settle();
  const std::uint32_t n = next_number();
  const std::string label = fmt::format("editor_{}", n);
  const bool recording = mode == "recording";
  auto made = app_.create_window({.label = label,
                                  .title = recording ? "GIF Editor" : "Screenshot Editor",
                                  .url = empty_editor_url(n, recording),
                                  .width = kEditorWidth,
                                  .height = kEditorHeight});
  if (!made) return std::unexpected("Failed to create editor window: " + made.error().text());
  if (ports_.place_and_show) ports_.place_and_show(*made, std::nullopt, kEditorWidth, kEditorHeight);
  if (ports_.focus) ports_.focus(label);
  orvane_utils::log::info(kEditorTarget, "[Editor] Empty editor window created: {}", label);
  return label;
}

void CaptureWindows::focus_editor_window(const std::string& label) {
  if (const auto found = window(label); found && found->is_visible()) found->set_focus();
}

void CaptureWindows::close_editor_window(const std::string& label) {
  orvane_utils::log::info(kEditorTarget, "[Editor] close_editor_window: {}", label);
  if (const auto found = window(label)) app_.run_on_main_thread([found] { found->hide(); });
}

std::expected<std::string, std::string> CaptureWindows::create_pin_window(const PinRequest& request) {
  orvane_utils::log::info(kPinTarget, "[Pin] create_pin_window: {}x{} at {},{} from {}", request.width, request.height,
                          optional_text(request.x), optional_text(request.y), request.image_path);
  const auto ref = reference();
  if (state_->session()) {
    orvane_utils::log::info(kPinTarget, "[Pin] Using session monitor: x={}, y={}, scale={}", ref.x, ref.y, ref.scale);
  } else {
    orvane_utils::log::warn(kPinTarget, "[Pin] No session, falling back to primary monitor");
  }
  if (ports_.settle) ports_.settle();
  PinRequest r = request;
  if (r.width == 0 || r.height == 0) {
    auto size = ports_.image_size ? ports_.image_size(r.image_path)
                                  : std::unexpected(std::string("no image reader"));
    if (size) {
      std::tie(r.width, r.height) = *size;
      orvane_utils::log::info(kPinTarget, "[Pin] Read image dimensions from file: {}x{}", r.width, r.height);
    } else {
      orvane_utils::log::warn(kPinTarget, "[Pin] Failed to read image dimensions: {}, fallback to 400x300", size.error());
      r.width = kFallbackPinWidth;
      r.height = kFallbackPinHeight;
    }
  }
  const std::uint32_t n = next_number();
  const std::string label = fmt::format("pin_{}", n);
  const PinSize size = pin_size(r.width, r.height, ref.scale);
  {
    const std::lock_guard lock(pins_mutex_);
    aspect_ratios_[label] = size.aspect;
  }
  orvane_utils::log::info(kPinTarget, "[Pin] scale_factor={}, logical={}x{}", ref.scale, log_points(size.width),
                          log_points(size.height));
  auto made = app_.create_window(pin_config(label, pin_url(n, r), std::max(1, whole(size.width)),
                                            std::max(1, whole(size.height))));
  if (!made) {
    forget_pin(label);
    return std::unexpected("Failed to create pin window: " + made.error().text());
  }
  std::optional<std::pair<double, double>> at;
  if (r.x && r.y) at = std::pair{static_cast<double>(*r.x) + ref.x, static_cast<double>(*r.y) + ref.y};
  if (ports_.place_and_show) ports_.place_and_show(*made, at, size.width, size.height);
  (*made)->set_aspect_ratio(size.aspect);
  if (ports_.focus) ports_.focus(label);
  orvane_utils::log::info(kPinTarget, "[Pin] Pin window created: {}", label);
  return label;
}

std::expected<std::string, std::string> CaptureWindows::create_text_pin_window(std::string text,
                                                                               std::optional<std::int32_t> x,
                                                                               std::optional<std::int32_t> y,
                                                                               std::optional<std::uint32_t> width,
                                                                               std::optional<std::uint32_t> height) {
  if (ports_.settle) ports_.settle();
  const std::uint32_t n = next_number();
  const std::string label = fmt::format("pin_{}", n);
  if (text.size() > kMostPinText) {
    orvane_utils::log::warn(kPinTarget, "[Pin] Text truncated from {} to {} bytes", text.size(), kMostPinText);
    text = cut_pin_text(std::move(text));
  }
  {
    const std::lock_guard lock(pins_mutex_);
    texts_[label] = std::move(text);
  }
  const auto [w, h] = text_pin_size(width, height);
  std::optional<std::pair<double, double>> at;
  if (x && y) {
    const auto ref = reference();
    at = std::pair{static_cast<double>(ref.x) + *x, static_cast<double>(ref.y) + *y};
  }
  shell::WindowConfig config = pin_config(label, "/#/pin?mode=text", w, h);
  config.min_width = kTextPinMinWidth;
  config.min_height = kTextPinMinHeight;
  auto made = app_.create_window(config);
  if (!made) {
    forget_pin(label);
    return std::unexpected("Failed to create text pin window: " + made.error().text());
  }
  if (ports_.place_and_show) ports_.place_and_show(*made, at, w, h);
  if (ports_.focus) ports_.focus(label);
  orvane_utils::log::info(kPinTarget, "[Pin] Text pin window created: {}", label);
  return label;
}

std::optional<std::string> CaptureWindows::get_pin_text_content(const std::string& label) {
  const std::lock_guard lock(pins_mutex_);
  const auto found = texts_.find(label);
  if (found == texts_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  texts_.erase(found);
  return text;
}

std::expected<void, std::string> CaptureWindows::set_pin_window_always_on_top(const std::string& label, bool on_top) {
  orvane_utils::log::info(kPinTarget, "[Pin] set_pin_window_always_on_top: {} -> {}", label, on_top);
  const auto found = window(label);
  if (!found) return std::unexpected("Pin window not found: " + label);
  found->set_always_on_top(on_top);
  return {};
}

void CaptureWindows::close_pin_window(const std::string& label) {
  orvane_utils::log::info(kPinTarget, "[Pin] close_pin_window: {}", label);
  forget_pin(label);
  if (const auto found = window(label)) app_.run_on_main_thread([found] { found->hide(); });
}

void CaptureWindows::forget_pin(const std::string& label) {
  const std::lock_guard lock(pins_mutex_);
  aspect_ratios_.erase(label);
  texts_.erase(label);
}

std::optional<double> CaptureWindows::pin_aspect_ratio(const std::string& label) const {
  const std::lock_guard lock(pins_mutex_);
  const auto found = aspect_ratios_.find(label);
  if (found == aspect_ratios_.end()) return std::nullopt;
  return found->second;
}

bool CaptureWindows::holds_pin_text(const std::string& label) const {
  const std::lock_guard lock(pins_mutex_);
  return texts_.contains(label);
}

}  // namespace tavrel_lib::capture
