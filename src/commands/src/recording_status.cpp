#include "tavrel_lib/commands/recording_status.h"

#include <stdexcept>

#include "tavrel_lib/commands/bind.h"

namespace tavrel_lib::commands {
void bind_recording_status_commands(Dispatcher& d) {
  auto bound = bind_command(
      d, "get_recording_encoding_status", CommandKind::Sync,
      [](std::string path) -> CommandResult {
        auto status = recording_encoding_status(path);
        return status ? to_json_text(*status) : std::string("null");
      },
      Arg<std::string>{"path"});
  if (!bound) throw std::logic_error(bound.error());
}

}  // namespace tavrel_lib::commands
