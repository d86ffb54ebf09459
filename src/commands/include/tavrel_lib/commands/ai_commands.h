#pragma once

// The AI settings page's command: `list_ai_models` asks a provider (style,
// key and address as the page holds them) for its models. It waits on the
// network, so it runs on the runtime's blocking pool.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_ai_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
