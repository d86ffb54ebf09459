#include "tavrel_lib/commands/capture_commands.h"

#include <optional>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/capture/basic.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"

namespace tavrel_lib::commands {

void bind_capture_commands(Dispatcher& dispatcher) {
  // Quick (a pointer read and the registry's kept lists): answered inline.
  must(bind_command(
      dispatcher, "get_cursor_position_for_capture", CommandKind::Sync,
      [](shell::App* app) -> std::optional<std::vector<double>> {
        const auto registry = app->state<capture::scap_wrapper::MonitorRegistry>();
        if (!registry) return std::nullopt;
        const auto position = capture::basic::get_cursor_position_for_capture(**registry);
        if (!position) return std::nullopt;
        return std::vector<double>{(*position)[0], (*position)[1]};
      },
      AppHandle{}));
}

}  // namespace tavrel_lib::commands
