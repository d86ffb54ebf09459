#include "tavrel_lib/setup/platform.h"

#include <cstdlib>

#include "audio/audio.h"
#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "pixgrab/screens.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/window_query.h"

namespace tavrel_lib::setup {

Platform choose_platform() {
  const char* display = std::getenv("DISPLAY");
  const bool has_display = display != nullptr && display[0] != '\0';
  if (has_display) {
    orvane_utils::log::info("tavrel_lib::setup", "[Setup] desktop back end: X11 (display {})", display);
    return Platform::X11;
  }
  orvane_utils::log::info("tavrel_lib::setup", "[Setup] desktop back end: headless (no display)");
  return Platform::Headless;
}

shell::BackendKind shell_backend(Platform platform) {
  return platform == Platform::X11 ? shell::BackendKind::Gtk : shell::BackendKind::Headless;
}

keyboard::EnginePlatform engine_platform(Platform platform) {
  const bool x11 = platform == Platform::X11;
  // One object listens and injects: the desktop marks what it injected
  // when the listener hears it again.
  std::shared_ptr<keyhook::Hook> hook =
      keyhook::create_hook({.backend = x11 ? keyhook::Backend::X11 : keyhook::Backend::Headless});
  const auto board_backend = x11 ? pasteboard::Backend::X11 : pasteboard::Backend::Headless;
  return keyboard::EnginePlatform{
      .listener = hook,
      .injector = hook,
      .clipboard = pasteboard::create_pasteboard({.backend = board_backend}),
      .primary_selection = pasteboard::create_pasteboard({.backend = board_backend, .selection = "PRIMARY"}),
      .workspace = desktop::create_desktop(x11 ? desktop::Backend::X11 : desktop::Backend::Headless).workspace,
      .pacer = keyboard::make_real_pacer(),
      // The sound server does not come with the display: a machine without
      // one may still play sounds, and a desktop may have no server.
      .sound = audio::create_audio_output({.backend = audio::Backend::Pulse})};
}

void install_screens(shell::App& app, Platform platform) {
  std::shared_ptr<pixgrab::Screens> screens =
      pixgrab::create_screens(platform == Platform::X11 ? pixgrab::Backend::X11 : pixgrab::Backend::Headless);
  auto permission =
      std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  app.manage(permission);
  auto registry = std::make_shared<capture::scap_wrapper::MonitorRegistry>(screens, permission);
  app.manage(registry);
  // The window list the capture's pickers ask again and again, over the
  // desktop the engine reads; the workspace stays while the list is kept.
  const auto platform_ports = app.state<keyboard::EnginePlatform>();
  if (!platform_ports || !(*platform_ports)->workspace) return;
  const std::shared_ptr<desktop::Workspace> workspace = (*platform_ports)->workspace;
  app.manage(std::make_shared<capture::WindowListCache>(capture::WindowLayer(
      *workspace, [registry, workspace] { return registry->get_monitors_cached(); }, nullptr)));
}

}  // namespace tavrel_lib::setup
