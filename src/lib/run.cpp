#include "tavrel_lib/run.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib {
namespace {

constexpr std::string_view kTarget = "tavrel_lib";

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

}  // namespace

int run(int argc, char** argv) {
  shell::block_quit_signals();

  orvane_utils::log::LogPluginOptions log_options;
  log_options.file_name = "tavrel";
  log_options.log_dir =
      app_paths_core::get_log_dir(app_paths_core::AppPathsConfig{}).value_or("logs");
  if (auto err = orvane_utils::log::install(log_options)) {
    // Without the file the program still logs to standard output.
    log_options.file_name.clear();
    (void)orvane_utils::log::install(log_options);
    orvane_utils::log::warn(kTarget, "[Setup] cannot open the log file: {}", *err);
  }

  auto runtime_dir = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!runtime_dir) {
    orvane_utils::log::error(kTarget, "[Setup] {}", runtime_dir.error());
    return 1;
  }

  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  // The app exists before the instance check so that a hand-over arriving
  // at once finds it; the handler hops to the main thread.
  shell::App app(shell::create_backend(has_display() ? shell::BackendKind::Gtk
                                                     : shell::BackendKind::Headless));
  shell::SingleInstance instance(*runtime_dir / "tavrel.sock");
  auto outcome = instance.acquire(args, cwd, [&app](shell::SecondInstance second) {
    app.run_on_main_thread([&app, second = std::move(second)] {
      orvane_utils::log::info(kTarget, "[Setup] another start handed over {} argument(s)",
                              second.args.size());
    });
  });
  if (!outcome) {
    orvane_utils::log::error(kTarget, "[Setup] single instance check failed: {}", outcome.error());
    return 1;
  }
  if (*outcome == shell::SingleInstance::Outcome::HandedOver) {
    orvane_utils::log::info(kTarget, "[Setup] Tavrel is already running; handed over the arguments");
    orvane_utils::log::shutdown();
    return 0;
  }

  shell::QuitOnSignals quit_on_signals(app);
  auto& runtime = tvl_runtime::global();
  app.run_on_main_thread([] { orvane_utils::log::info(kTarget, "[Setup] Tavrel is ready"); });

  const int code = app.run();

  orvane_utils::log::info(kTarget, "[Setup] shutting down");
  runtime.shutdown();
  orvane_utils::log::info(kTarget, "[Setup] exited with code {}", code);
  orvane_utils::log::shutdown();
  return code;
}

}  // namespace tavrel_lib
