#include "tavrel_lib/commands/recording_status.h"

#include <stdexcept>

#include "tavrel_lib/commands/bind.h"

namespace tavrel_lib::commands {
void bind_recording_status_commands(Dispatcher& d) {
  auto bound = bind_command(
      d, "get_recording_encoding_status", CommandKind::Sync,
      [](const std::string& path) { return recording_encoding_status(path); },
      Arg<std::string>{"path"});
  if (!bound) throw std::logic_error(bound.error());
}

}  // namespace tavrel_lib::commands
