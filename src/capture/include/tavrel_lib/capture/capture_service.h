#pragma once

// The capture service: its start makes the capture's session (its flags,
// its background in memory, the focus to give back) and manages it on the
// application, and starts the background route; its stop closes the route.
// The session outlives the stop (commands may still ask it), but nothing
// serves it any longer.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavrel_lib/service/service.h"

namespace shell {
class App;
}

namespace tavrel_lib::capture {

// A capture start as the tray and the hot keys call it: the overlay on
// the monitor under the pointer; the start's error text.
using StartCapture = std::function<std::expected<void, std::string>(shell::App&, std::optional<bool> skip_background)>;

// A screenshot written to the captures folder.
struct ScreenshotFile {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The monitor under the pointer, written as a screenshot file.
using CaptureFullscreen = std::function<std::expected<ScreenshotFile, std::string>(shell::App&)>;

// The screenshot editor opened on a screenshot file, at the monitor's
// corner and cropped to the capture's session; the editor's error text.
using OpenEditorFor = std::function<std::expected<void, std::string>(shell::App&, const ScreenshotFile&)>;
// An empty editor; `mode` "recording" for a recording in progress.
using OpenEmptyEditor = std::function<std::expected<void, std::string>(shell::App&, std::optional<std::string> mode)>;

// What the capture offers the tray and the hot keys, handed to them at its
// start.
struct CaptureActions {
  StartCapture start_capture;
  CaptureFullscreen capture_fullscreen;
  OpenEditorFor open_editor_for;
  OpenEmptyEditor open_empty_editor;
};

// What the capture reaches of the layers above it, handed over by the
// program: the global Escape of a capture in progress, and the hand-over
// of its actions to the tray and the hot keys.
struct CaptureServiceHooks {
  std::function<std::expected<void, std::string>(shell::App&)> register_escape;
  std::function<void(shell::App&)> unregister_escape;
  std::function<void(shell::App&, const CaptureActions&)> offer_actions;
};

std::shared_ptr<service::Service> make_capture_service(CaptureServiceHooks hooks = {});

}  // namespace tavrel_lib::capture
