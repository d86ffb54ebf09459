#include "tvl_models/capture_config.h"

#include <array>

#include "member_default.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

using detail::member_default;

constexpr std::array<std::string_view, 4> kColorFormatNames = {"hex", "rgb", "hsl", "oklch"};
constexpr std::array<std::string_view, 5> kOcrProviderNames = {"auto", "macOS", "windows",
                                                               "tesseract", "paddle"};
constexpr std::array<std::string_view, 4> kOcrResultModeNames = {"modal", "toastCopy", "pinWindow",
                                                                 "insert"};
constexpr std::array<std::string_view, 4> kExtensionNames = {"png", "jpg", "jpeg", "webp"};

// The exclusion list is cleaned as it is read, from an object or an array
// alike, so that a record that has been read always holds the clean list.
struct ExcludedProcessesCodec {
  static json::Result<void> read(json::Reader& r, std::vector<std::string>& out) {
    std::vector<std::string> names;
    if (auto read = json::Codec<std::vector<std::string>>::read(r, names); !read) return read;
    out = sanitize_overlap_window_exclude_processes(std::move(names));
    return {};
  }
  static void write(json::Writer& w, const std::vector<std::string>& value) {
    json::Codec<std::vector<std::string>>::write(w, value);
  }
  static std::string describe(json::TypeScript& ts) { return json::type_of<std::vector<std::string>>(ts); }
};

constexpr auto kColorPickerSchema = json::schema<ColorPickerConfig>(
    "ColorPickerConfig",
    json::defaulted("defaultFormat", &ColorPickerConfig::default_format));

using Display = CaptureDisplayConfig;
constexpr auto kDisplaySchema = json::schema<Display>(
    "CaptureDisplayConfig",
    json::defaulted("borderWidth", &Display::border_width, member_default<&Display::border_width>),
    json::defaulted("maskColor", &Display::mask_color, default_capture_mask_color),
    json::defaulted("showAnchors", &Display::show_anchors, member_default<&Display::show_anchors>),
    json::defaulted("anchorStrokeColor", &Display::anchor_stroke_color,
                    default_capture_anchor_stroke_color));

using Behavior = CaptureBehaviorConfig;
constexpr auto kBehaviorSchema = json::schema<Behavior>(
    "CaptureBehaviorConfig",
    json::defaulted("autoDetectWindow", &Behavior::auto_detect_window,
                    member_default<&Behavior::auto_detect_window>),
    json::defaulted("hide1x1Hint", &Behavior::hide_1x1_hint,
                    member_default<&Behavior::hide_1x1_hint>),
    json::defaulted("autoDetectUiElements", &Behavior::auto_detect_ui_elements,
                    member_default<&Behavior::auto_detect_ui_elements>),
    json::defaulted("childWindowMinWidth", &Behavior::child_window_min_width,
                    member_default<&Behavior::child_window_min_width>),
    json::defaulted("childWindowMinHeight", &Behavior::child_window_min_height,
                    member_default<&Behavior::child_window_min_height>),
    json::defaulted("doubleClickToEdit", &Behavior::double_click_to_edit,
                    member_default<&Behavior::double_click_to_edit>),
    json::defaulted("overlapWindowPicker", &Behavior::overlap_window_picker,
                    member_default<&Behavior::overlap_window_picker>),
    json::defaulted<ExcludedProcessesCodec>("overlapWindowExcludeProcesses",
                                            &Behavior::overlap_window_exclude_processes));

constexpr auto kPinSchema = json::schema<PinConfig>(
    "PinConfig",
    json::defaulted("alwaysOnTop", &PinConfig::always_on_top,
                    member_default<&PinConfig::always_on_top>),
    json::defaulted("showToolbarOnHover", &PinConfig::show_toolbar_on_hover,
                    member_default<&PinConfig::show_toolbar_on_hover>));

// A present `manual` object without the key does not remember the last file
// type, although the default record (an absent `manual`) does.
constexpr auto kManualSchema = json::schema<ManualSaveConfig>(
    "ManualSaveConfig",
    json::defaulted("filenameTemplate", &ManualSaveConfig::filename_template,
                    default_manual_filename_template),
    json::defaulted("rememberLastExtension", &ManualSaveConfig::remember_last_extension,
                    [] { return false; }));

using QuickSave = QuickSaveConfig;
constexpr auto kQuickSchema = json::schema<QuickSave>(
    "QuickSaveConfig",
    json::defaulted("enabled", &QuickSave::enabled, member_default<&QuickSave::enabled>),
    json::defaulted("dir", &QuickSave::dir),
    json::defaulted("filenameTemplate", &QuickSave::filename_template,
                    default_quick_filename_template),
    json::defaulted("showNotification", &QuickSave::show_notification,
                    member_default<&QuickSave::show_notification>));

using AutoSave = AutoSaveConfig;
constexpr auto kAutoSaveSchema = json::schema<AutoSave>(
    "AutoSaveConfig",
    json::defaulted("enabled", &AutoSave::enabled, member_default<&AutoSave::enabled>),
    json::defaulted("dir", &AutoSave::dir),
    json::defaulted("filenameTemplate", &AutoSave::filename_template,
                    default_auto_filename_template));

// An absent part takes its default record.
using Save = CaptureSaveConfig;
constexpr auto kSaveSchema = json::schema<Save>(
    "CaptureSaveConfig",
    json::defaulted("imageQuality", &Save::image_quality, member_default<&Save::image_quality>),
    json::defaulted("defaultExtension", &Save::default_extension,
                    member_default<&Save::default_extension>),
    json::defaulted("manual", &Save::manual),
    json::defaulted("quickSave", &Save::quick_save),
    json::defaulted("autoSave", &Save::auto_save));

using Capture = CaptureConfig;
constexpr auto kCaptureSchema = json::schema<Capture>(
    "CaptureConfig",
    json::defaulted("colorPicker", &Capture::color_picker),
    json::defaulted("display", &Capture::display),
    json::defaulted("behavior", &Capture::behavior),
    json::defaulted("pin", &Capture::pin),
    json::defaulted("ocrProvider", &Capture::ocr_provider, member_default<&Capture::ocr_provider>),
    json::defaulted("ocrResultMode", &Capture::ocr_result_mode,
                    member_default<&Capture::ocr_result_mode>),
    json::defaulted("save", &Capture::save),
    json::defaulted("gif", &Capture::gif));

}  // namespace

std::string default_capture_mask_color() { return "rgba(0, 0, 0, 0.3)"; }
std::string default_capture_anchor_stroke_color() { return "#ffffff"; }
std::string default_manual_filename_template() { return "screenshot_${yyyy-MM-dd_HH-mm-ss}.png"; }
std::string default_quick_filename_template() { return default_manual_filename_template(); }
std::string default_auto_filename_template() { return default_manual_filename_template(); }

std::string_view to_string(ColorFormat value) {
  return kColorFormatNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(OcrProviderType value) {
  return kOcrProviderNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(OcrResultMode value) {
  return kOcrResultModeNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ScreenshotExtension value) {
  return kExtensionNames[static_cast<std::size_t>(value)];
}

json::Result<void> read_json(json::Reader& r, ColorFormat& out) {
  return json::read_enum(r, out, kColorFormatNames);
}
void write_json(json::Writer& w, ColorFormat value) { json::write_enum(w, value, kColorFormatNames); }
std::string describe_json(json::TypeScript&, const ColorFormat*) {
  return json::describe_enum(kColorFormatNames);
}

json::Result<void> read_json(json::Reader& r, OcrProviderType& out) {
  return json::read_enum(r, out, kOcrProviderNames);
}
void write_json(json::Writer& w, OcrProviderType value) {
  json::write_enum(w, value, kOcrProviderNames);
}
std::string describe_json(json::TypeScript&, const OcrProviderType*) {
  return json::describe_enum(kOcrProviderNames);
}

json::Result<void> read_json(json::Reader& r, OcrResultMode& out) {
  return json::read_enum(r, out, kOcrResultModeNames);
}
void write_json(json::Writer& w, OcrResultMode value) {
  json::write_enum(w, value, kOcrResultModeNames);
}
std::string describe_json(json::TypeScript&, const OcrResultMode*) {
  return json::describe_enum(kOcrResultModeNames);
}

json::Result<void> read_json(json::Reader& r, ScreenshotExtension& out) {
  return json::read_enum(r, out, kExtensionNames);
}
void write_json(json::Writer& w, ScreenshotExtension value) {
  json::write_enum(w, value, kExtensionNames);
}
std::string describe_json(json::TypeScript&, const ScreenshotExtension*) {
  return json::describe_enum(kExtensionNames);
}

json::Result<void> read_json(json::Reader& r, ColorPickerConfig& out) {
  return json::read_record(r, out, kColorPickerSchema);
}
void write_json(json::Writer& w, const ColorPickerConfig& value) {
  json::write_record(w, value, kColorPickerSchema);
}
std::string describe_json(json::TypeScript& ts, const ColorPickerConfig*) {
  return json::describe_record(ts, kColorPickerSchema);
}

json::Result<void> read_json(json::Reader& r, CaptureDisplayConfig& out) {
  return json::read_record(r, out, kDisplaySchema);
}
void write_json(json::Writer& w, const CaptureDisplayConfig& value) {
  json::write_record(w, value, kDisplaySchema);
}
std::string describe_json(json::TypeScript& ts, const CaptureDisplayConfig*) {
  return json::describe_record(ts, kDisplaySchema);
}

json::Result<void> read_json(json::Reader& r, CaptureBehaviorConfig& out) {
  return json::read_record(r, out, kBehaviorSchema);
}
void write_json(json::Writer& w, const CaptureBehaviorConfig& value) {
  json::write_record(w, value, kBehaviorSchema);
}
std::string describe_json(json::TypeScript& ts, const CaptureBehaviorConfig*) {
  return json::describe_record(ts, kBehaviorSchema);
}

json::Result<void> read_json(json::Reader& r, PinConfig& out) {
  return json::read_record(r, out, kPinSchema);
}
void write_json(json::Writer& w, const PinConfig& value) { json::write_record(w, value, kPinSchema); }
std::string describe_json(json::TypeScript& ts, const PinConfig*) {
  return json::describe_record(ts, kPinSchema);
}

json::Result<void> read_json(json::Reader& r, ManualSaveConfig& out) {
  return json::read_record(r, out, kManualSchema);
}
void write_json(json::Writer& w, const ManualSaveConfig& value) {
  json::write_record(w, value, kManualSchema);
}
std::string describe_json(json::TypeScript& ts, const ManualSaveConfig*) {
  return json::describe_record(ts, kManualSchema);
}

json::Result<void> read_json(json::Reader& r, QuickSaveConfig& out) {
  return json::read_record(r, out, kQuickSchema);
}
void write_json(json::Writer& w, const QuickSaveConfig& value) {
  json::write_record(w, value, kQuickSchema);
}
std::string describe_json(json::TypeScript& ts, const QuickSaveConfig*) {
  return json::describe_record(ts, kQuickSchema);
}

json::Result<void> read_json(json::Reader& r, AutoSaveConfig& out) {
  return json::read_record(r, out, kAutoSaveSchema);
}
void write_json(json::Writer& w, const AutoSaveConfig& value) {
  json::write_record(w, value, kAutoSaveSchema);
}
std::string describe_json(json::TypeScript& ts, const AutoSaveConfig*) {
  return json::describe_record(ts, kAutoSaveSchema);
}

json::Result<void> read_json(json::Reader& r, CaptureSaveConfig& out) {
  return json::read_record(r, out, kSaveSchema);
}
void write_json(json::Writer& w, const CaptureSaveConfig& value) {
  json::write_record(w, value, kSaveSchema);
}
std::string describe_json(json::TypeScript& ts, const CaptureSaveConfig*) {
  return json::describe_record(ts, kSaveSchema);
}

json::Result<void> read_json(json::Reader& r, CaptureConfig& out) {
  return json::read_record(r, out, kCaptureSchema);
}
void write_json(json::Writer& w, const CaptureConfig& value) {
  json::write_record(w, value, kCaptureSchema);
}
std::string describe_json(json::TypeScript& ts, const CaptureConfig*) {
  return json::describe_record(ts, kCaptureSchema);
}

json::Result<CaptureConfig> CaptureConfig::from_json(std::string_view text) {
  return json::read_text<CaptureConfig>(text);
}

json::Result<CaptureConfig> CaptureConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<CaptureConfig>(value);
}

std::string CaptureConfig::serialize() const { return json::write_text(*this); }

nlohmann::json CaptureConfig::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models
