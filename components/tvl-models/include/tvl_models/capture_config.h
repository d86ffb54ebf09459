#pragma once

// The screen-capture settings, one record per installation, kept apart from
// the settings record: the colour picker, the look and behaviour of the
// capture overlay, pinned-image windows, the OCR choice, saving, and the
// recording defaults. Every key of every part has a default, so `{}` (and
// `[]`) reads as the new record; a default-constructed `CaptureConfig` is
// that record. No key accepts null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/recording_config.h"

namespace tvl_models {

// The store key of the record.
inline constexpr std::string_view kCaptureConfigKey = "capture_config";

// The values absent keys take. Each call returns a fresh value.
std::string default_capture_mask_color();          // "rgba(0, 0, 0, 0.3)"
std::string default_capture_anchor_stroke_color();  // "#ffffff"
// The three file-name templates share one text,
// "screenshot_${yyyy-MM-dd_HH-mm-ss}.png": a date-time pattern between "${"
// and "}".
std::string default_manual_filename_template();
std::string default_quick_filename_template();
std::string default_auto_filename_template();

// Cleans the process names the overlapping-window picker leaves out, as every
// reading of the list does: each name trimmed of Unicode white space and cut
// to its first 128 characters; empty names dropped; a name whose key (the
// cut name trimmed, lower-cased, less one final ".exe") is empty or equals the
// key of an earlier kept name dropped; kept names in their given order and
// letter case, at most 64 of them. Cannot fail.
std::vector<std::string> sanitize_overlap_window_exclude_processes(
    std::vector<std::string> names);

// Text form of a picked colour: "hex", "rgb", "hsl", "oklch".
enum class ColorFormat { kHex, kRgb, kHsl, kOklch };
// OCR engine: "auto", "macOS", "windows", "tesseract", "paddle".
enum class OcrProviderType { kAuto, kMacOs, kWindows, kTesseract, kPaddle };
// What is done with recognised text: "modal", "toastCopy", "pinWindow", "insert".
enum class OcrResultMode { kModal, kToastCopy, kPinWindow, kInsert };
// File type proposed on saving: "png", "jpg", "jpeg", "webp" ("jpg" and
// "jpeg" are two values).
enum class ScreenshotExtension { kPng, kJpg, kJpeg, kWebp };

std::string_view to_string(ColorFormat value);
std::string_view to_string(OcrProviderType value);
std::string_view to_string(OcrResultMode value);
std::string_view to_string(ScreenshotExtension value);

struct ColorPickerConfig {
  ColorFormat default_format = ColorFormat::kHex;  // "defaultFormat"

  bool operator==(const ColorPickerConfig&) const = default;
};

// The look of the capture overlay.
struct CaptureDisplayConfig {
  double border_width = 2.0;                                         // "borderWidth": any number
  std::string mask_color = default_capture_mask_color();             // "maskColor": CSS colour
  bool show_anchors = true;                                          // "showAnchors"
  std::string anchor_stroke_color = default_capture_anchor_stroke_color();  // "anchorStrokeColor"

  bool operator==(const CaptureDisplayConfig&) const = default;
};

// Window and element detection of the overlay.
struct CaptureBehaviorConfig {
  bool auto_detect_window = true;                // "autoDetectWindow"
  bool hide_1x1_hint = true;                     // "hide1x1Hint"
  bool auto_detect_ui_elements = false;          // "autoDetectUiElements"
  std::uint32_t child_window_min_width = 12;     // "childWindowMinWidth"
  std::uint32_t child_window_min_height = 12;    // "childWindowMinHeight"
  bool double_click_to_edit = false;             // "doubleClickToEdit"
  bool overlap_window_picker = false;            // "overlapWindowPicker"
  // "overlapWindowExcludeProcesses": cleaned by
  // `sanitize_overlap_window_exclude_processes` whenever it is read; written
  // as held.
  std::vector<std::string> overlap_window_exclude_processes;

  bool operator==(const CaptureBehaviorConfig&) const = default;
};

// Pinned-image windows.
struct PinConfig {
  bool always_on_top = true;          // "alwaysOnTop"
  bool show_toolbar_on_hover = true;  // "showToolbarOnHover"

  bool operator==(const PinConfig&) const = default;
};

// Saving a capture under a chosen name. The default record proposes the file
// type used last, but a stored `manual` object without that key reads as
// not doing so.
struct ManualSaveConfig {
  std::string filename_template = default_manual_filename_template();  // "filenameTemplate"
  bool remember_last_extension = true;  // "rememberLastExtension": false when absent

  bool operator==(const ManualSaveConfig&) const = default;
};

// One-step saving into a folder.
struct QuickSaveConfig {
  bool enabled = false;                                                // "enabled"
  std::string dir;                                                     // "dir": empty when never chosen
  std::string filename_template = default_quick_filename_template();  // "filenameTemplate"
  bool show_notification = true;                                       // "showNotification"

  bool operator==(const QuickSaveConfig&) const = default;
};

// Saving every capture automatically.
struct AutoSaveConfig {
  bool enabled = false;                                               // "enabled"
  std::string dir;                                                    // "dir": empty when never chosen
  std::string filename_template = default_auto_filename_template();  // "filenameTemplate"

  bool operator==(const AutoSaveConfig&) const = default;
};

struct CaptureSaveConfig {
  std::int32_t image_quality = -1;                               // "imageQuality": -1 to 100 offered
  ScreenshotExtension default_extension = ScreenshotExtension::kPng;  // "defaultExtension"
  ManualSaveConfig manual;                                       // "manual"
  QuickSaveConfig quick_save;                                    // "quickSave"
  AutoSaveConfig auto_save;                                      // "autoSave"

  bool operator==(const CaptureSaveConfig&) const = default;
};

struct CaptureConfig {
  ColorPickerConfig color_picker;                          // "colorPicker"
  CaptureDisplayConfig display;                            // "display"
  CaptureBehaviorConfig behavior;                          // "behavior"
  PinConfig pin;                                           // "pin"
  OcrProviderType ocr_provider = OcrProviderType::kAuto;   // "ocrProvider"
  OcrResultMode ocr_result_mode = OcrResultMode::kPinWindow;  // "ocrResultMode"
  CaptureSaveConfig save;                                  // "save"
  GifRecordingConfig gif;                                  // "gif"

  bool operator==(const CaptureConfig&) const = default;

  // Reads the stored text: an object or an array of up to 8 values, each
  // part likewise ("struct CaptureConfig", "struct CaptureSaveConfig", …).
  // Any failure inside fails the whole record.
  static json::Result<CaptureConfig> from_json(std::string_view text);
  // The same over a parsed value (the argument of `set_capture_config`).
  static json::Result<CaptureConfig> from_value(const nlohmann::json& value);
  // Every key of every part, in order.
  std::string serialize() const;
  nlohmann::json to_value() const;
};

json::Result<void> read_json(json::Reader& r, ColorFormat& out);
void write_json(json::Writer& w, ColorFormat value);
std::string describe_json(json::TypeScript& ts, const ColorFormat*);
json::Result<void> read_json(json::Reader& r, OcrProviderType& out);
void write_json(json::Writer& w, OcrProviderType value);
std::string describe_json(json::TypeScript& ts, const OcrProviderType*);
json::Result<void> read_json(json::Reader& r, OcrResultMode& out);
void write_json(json::Writer& w, OcrResultMode value);
std::string describe_json(json::TypeScript& ts, const OcrResultMode*);
json::Result<void> read_json(json::Reader& r, ScreenshotExtension& out);
void write_json(json::Writer& w, ScreenshotExtension value);
std::string describe_json(json::TypeScript& ts, const ScreenshotExtension*);
json::Result<void> read_json(json::Reader& r, ColorPickerConfig& out);
void write_json(json::Writer& w, const ColorPickerConfig& value);
std::string describe_json(json::TypeScript& ts, const ColorPickerConfig*);
json::Result<void> read_json(json::Reader& r, CaptureDisplayConfig& out);
void write_json(json::Writer& w, const CaptureDisplayConfig& value);
std::string describe_json(json::TypeScript& ts, const CaptureDisplayConfig*);
json::Result<void> read_json(json::Reader& r, CaptureBehaviorConfig& out);
void write_json(json::Writer& w, const CaptureBehaviorConfig& value);
std::string describe_json(json::TypeScript& ts, const CaptureBehaviorConfig*);
json::Result<void> read_json(json::Reader& r, PinConfig& out);
void write_json(json::Writer& w, const PinConfig& value);
std::string describe_json(json::TypeScript& ts, const PinConfig*);
json::Result<void> read_json(json::Reader& r, ManualSaveConfig& out);
void write_json(json::Writer& w, const ManualSaveConfig& value);
std::string describe_json(json::TypeScript& ts, const ManualSaveConfig*);
json::Result<void> read_json(json::Reader& r, QuickSaveConfig& out);
void write_json(json::Writer& w, const QuickSaveConfig& value);
std::string describe_json(json::TypeScript& ts, const QuickSaveConfig*);
json::Result<void> read_json(json::Reader& r, AutoSaveConfig& out);
void write_json(json::Writer& w, const AutoSaveConfig& value);
std::string describe_json(json::TypeScript& ts, const AutoSaveConfig*);
json::Result<void> read_json(json::Reader& r, CaptureSaveConfig& out);
void write_json(json::Writer& w, const CaptureSaveConfig& value);
std::string describe_json(json::TypeScript& ts, const CaptureSaveConfig*);
json::Result<void> read_json(json::Reader& r, CaptureConfig& out);
void write_json(json::Writer& w, const CaptureConfig& value);
std::string describe_json(json::TypeScript& ts, const CaptureConfig*);

}  // namespace tvl_models
