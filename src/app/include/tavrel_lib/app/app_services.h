#pragma once

// The services of the program's own folder, and the program's list of
// services in its order.
//
// - "logs": the removal of stale logs (a pass over the log folder at start,
//   then every ten minutes, as tavrel_lib/logs/retention.h says) and the
//   forwarding of log lines to the pages through `forwarder`, from its start
//   to its stop.
// - "analytics": at its stop, the event "app_exited" unless analytics is
//   switched off (also when the settings cannot be read), then the queued
//   events sent, waiting at most three seconds.
// - "sync-core": from its start to its stop, every flush of the opened
//   store stamps `clock`, the program's data-change clock (on the flushing
//   thread, so the sync's own writes stay off it); at its start the clock
//   and the sync core's plug-in hook (`tvl_sync::PluginHook`, answering
//   with `setup::plugin_uses_external_files`) join the application's
//   managed state, where the sync lanes find them.

#include <memory>

#include "tavrel_lib/app/log_forward.h"
#include "tavrel_lib/service/service.h"

namespace tvl_sync::debounce {
class DataChangeClock;
}

namespace tavrel_lib::app {

std::shared_ptr<service::Service> make_log_service(std::shared_ptr<log_forward::Forwarder> forwarder);
std::shared_ptr<service::Service> make_analytics_service();
std::shared_ptr<service::Service> make_sync_core_service(
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock);

// Every service the program runs, in the order they start: the sync core
// (first, so that what the others write counts as a change from their
// start), the auto-sync (which waits on that clock), the local back-up,
// the logs, analytics, voice input, the usage statistics, the
// periodic clean-up of temporary files, the local HTTP API, the MCP server,
// the capture (its session and background route). They stop in
// the reverse order, so the local speech engine is down before the exit is
// counted.
std::shared_ptr<service::Services> program_services(
    std::shared_ptr<log_forward::Forwarder> forwarder,
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock);

}  // namespace tavrel_lib::app
