// The capture commands through the dispatcher: `list_running_window_apps`
// answers the names of the programs with a window on the screen of the
// engine's desktop, an empty list before that desktop and the monitor
// registry are set up.

#include <gtest/gtest.h>

#include <memory>

#include "desktop/headless_desktop.h"
#include "pixgrab/screens.h"
#include "shell/app.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tavrel_lib/commands/capture_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::commands {
namespace {

desktop::WindowFrame window(std::uint64_t id, std::string app) {
  desktop::WindowFrame f;
  f.id = id;
  f.pid = static_cast<std::int32_t>(id);
  f.app_name = std::move(app);
  f.title = "w";
  f.width = 300;
  f.height = 200;
  return f;
}

TEST(CaptureCommands, RunningWindowAppsOfTheEnginesDesktop) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_capture_commands(dispatcher);
  const auto call = [&] { return dispatcher.invoke_and_wait({.command = "list_running_window_apps", .payload = "{}"}); };
  EXPECT_EQ(call(), "[]") << "no desktop yet";

  auto workspace = std::make_shared<desktop::HeadlessWorkspace>();
  workspace->set_windows({window(1, "b-app"), window(2, "A-app"), window(3, "a"), window(4, "a")});
  auto platform = std::make_shared<keyboard::EnginePlatform>();
  platform->workspace = workspace;
  app.manage(platform);
  EXPECT_EQ(call(), "[]") << "no monitors yet";

  // As start-up installs them: one screens port under the permission and
  // the registry.
  std::shared_ptr<pixgrab::Screens> screens = pixgrab::create_screens(pixgrab::Backend::Headless);
  auto permission =
      std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  app.manage(permission);
  app.manage(std::make_shared<capture::scap_wrapper::MonitorRegistry>(screens, permission));
  EXPECT_EQ(call(), R"(["a","A-app","b-app"])");
}

}  // namespace
}  // namespace tavrel_lib::commands
