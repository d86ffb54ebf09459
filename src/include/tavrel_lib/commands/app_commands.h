#pragma once

#include <atomic>

namespace tavrel_lib::commands {

class Dispatcher;

// Set once the start-up sequence has run; `get_setup_status` reports it.
std::atomic<bool>& backend_ready();

// Binds the application commands whose bodies have landed.
void bind_app_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
