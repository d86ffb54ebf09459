#include "tavrel_lib/commands/app_commands.h"

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/machineid.h"

namespace tavrel_lib::commands {
namespace {

void must(std::expected<void, std::string> bound) {
  // A binding the registry refuses is a programming error: stop at start-up.
  if (!bound) throw std::logic_error(bound.error());
}

}  // namespace

std::atomic<bool>& backend_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

void bind_app_commands(Dispatcher& d) {
  must(bind_command(d, "get_setup_status", CommandKind::Sync, [] {
    nlohmann::ordered_json status;
    status["backendReady"] = backend_ready().load();
    return CommandResult(status.dump());
  }));
  must(bind_command(d, "get_machine_id", CommandKind::Sync, [] { return machineid::get_machine_id(); }));
}

}  // namespace tavrel_lib::commands
