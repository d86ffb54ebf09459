#include "tavrel_lib/commands/ai_commands.h"

#include <nlohmann/json.hpp>

#include "tavrel_lib/ai/models.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"

namespace tavrel_lib::commands {

void bind_ai_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "list_ai_models", CommandKind::Async,
      [](std::string provider, std::optional<std::string> api_key,
         std::optional<std::string> endpoint)
          -> std::expected<std::vector<std::string>, std::string> {
        return ai::list_ai_models(provider, api_key, endpoint);
      },
      Arg<std::string>{"provider"}, OptArg<std::string>{"apiKey"},
      OptArg<std::string>{"endpoint"}));
}

}  // namespace tavrel_lib::commands
