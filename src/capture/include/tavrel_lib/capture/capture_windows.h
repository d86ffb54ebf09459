#pragma once

// The windows a capture opens: screenshot editors ("editor_<n>") and pins
// of an image or a text ("pin_<n>"), numbered by one counter for both
// kinds, never reset. Editors open on the capture's monitor, pins where the
// selection was, at the captured pixel size, keeping the image's aspect
// when resized and above the other windows. A text pin's text waits here
// until its page takes it; it and an image pin's aspect are dropped when
// the pin closes, however it closes. One object for the program, made by
// the capture service and managed on the application. Safe from any
// thread; the waits and builds must not be made on the main thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace tavrel_lib::capture {

inline constexpr int kEditorWidth = 1312;
inline constexpr int kEditorHeight = 832;
// The most of a text a pin keeps, in bytes.
inline constexpr std::size_t kMostPinText = 2'097'152;
// A pin's image whose size cannot be read is taken to be this large.
inline constexpr std::uint32_t kFallbackPinWidth = 400;
inline constexpr std::uint32_t kFallbackPinHeight = 300;

// Every byte but the letters, digits and "-._~" as "%XX".
std::string encode_url_component(std::string_view text);
// The shortest decimal that reads back as `value`, without exponent or
// ".0": 2, 1.5, -1376.
std::string shortest_decimal(double value);

struct EditorRequest {
  std::string image_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<bool> pending;
  std::optional<bool> session_crop;
};

// "/#/editor?id=<n>&path=…&width=…&height=…&x=…&y=…&monX=…&monY=…", then
// "&pending=1" and "&sf=<scale>&crop=1" when asked for.
std::string editor_url(std::uint32_t n, const EditorRequest& request, std::int32_t monitor_x, std::int32_t monitor_y,
                       double scale);
std::string empty_editor_url(std::uint32_t n, bool recording);
// "GIF Editor" for a ".gif" file (any case), else "Screenshot Editor".
std::string editor_title(std::string_view image_path);
// The editor's top-left corner on the session's monitor: centred when it
// fits, at the monitor's left or top edge when it does not.
std::pair<double, double> editor_position(const session::CaptureSession& monitor);

struct PinRequest {
  std::string image_path;
  std::uint32_t width = 0;   // pixels; 0: read from the file
  std::uint32_t height = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::string> original_path;
};

// "/#/pin?id=<n>&path=…&width=…&height=…&x=…&y=…" and "&originalPath=…".
std::string pin_url(std::uint32_t n, const PinRequest& request);

struct PinSize {
  double width = 0;
  double height = 0;
  double aspect = 1;
};
// Points of a pin showing `width` × `height` pixels at `scale` (floored at
// 0.25 like a crop's, so a damaged scale cannot make a giant window).
PinSize pin_size(std::uint32_t width, std::uint32_t height, double scale);
// At most `kMostPinText` bytes, cut before a character that would not fit
// whole.
std::string cut_pin_text(std::string text);
// A text pin's size: 420 × 320, or the region's within 320…1040 × 220…960.
std::pair<int, int> text_pin_size(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);

// What the windows reach of the rest of the program.
struct CaptureWindowPorts {
  // The primary monitor in points, when there is one.
  std::function<std::optional<scap_wrapper::MonitorLogicalInfo>()> primary_monitor;
  // An image file's size in pixels; the reader's error text.
  std::function<std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string>(const std::string& path)>
      image_size;
  // Shows `window` with its content's corner at the point given, or
  // centred on the display under the pointer (`width` × `height` points).
  std::function<void(std::shared_ptr<shell::Window> window, std::optional<std::pair<double, double>> at, double width,
                     double height)>
      place_and_show;
  // Gives the window `label` the keys once it is shown.
  std::function<void(const std::string& label)> focus;
  // Waits before a window is made, so the overlay is gone from the screen.
  std::function<void()> settle;
};

class CaptureWindows {
 public:
  CaptureWindows(shell::App& app, std::shared_ptr<session::CaptureState> state, CaptureWindowPorts ports);
  CaptureWindows(const CaptureWindows&) = delete;
  CaptureWindows& operator=(const CaptureWindows&) = delete;

  // The label of the new editor. Error: "Failed to create editor window: "
  // + the shell's text.
  std::expected<std::string, std::string> create_editor_window(const EditorRequest& request);
  // `mode` "recording" opens it for a recording.
  std::expected<std::string, std::string> open_editor_window_empty(const std::optional<std::string>& mode);
  // Unknown labels are no error.
  void focus_editor_window(const std::string& label);
  void close_editor_window(const std::string& label);

  // The label of the new pin. Errors: "Failed to create pin window: ",
  // "Failed to create text pin window: " + the shell's text.
  std::expected<std::string, std::string> create_pin_window(const PinRequest& request);
  std::expected<std::string, std::string> create_text_pin_window(std::string text, std::optional<std::int32_t> x,
                                                                 std::optional<std::int32_t> y,
                                                                 std::optional<std::uint32_t> width,
                                                                 std::optional<std::uint32_t> height);
  // The pin's text the first time, none after.
  std::optional<std::string> get_pin_text_content(const std::string& label);
  // Error: "Pin window not found: " + the label.
  std::expected<void, std::string> set_pin_window_always_on_top(const std::string& label, bool on_top);
  // Closes the pin and forgets its text and aspect; unknown labels are no
  // error.
  void close_pin_window(const std::string& label);
  // What a window's close does to what it kept here: the shell's close
  // requests of pins come here.
  void forget_pin(const std::string& label);

  // Kept for the pin `label` (tests).
  std::optional<double> pin_aspect_ratio(const std::string& label) const;
  bool holds_pin_text(const std::string& label) const;

 private:
  std::uint32_t next_number() { return ++counter_; }
  // The session's monitor origin and scale, else the primary monitor's,
  // else (0, 0) at 1.
  session::CaptureSession reference() const;
  std::shared_ptr<shell::Window> window(const std::string& label) const;

  shell::App& app_;
  const std::shared_ptr<session::CaptureState> state_;
  const CaptureWindowPorts ports_;
  std::atomic<std::uint32_t> counter_{0};
  mutable std::mutex pins_mutex_;
  std::map<std::string, double, std::less<>> aspect_ratios_;
  std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace tavrel_lib::capture
