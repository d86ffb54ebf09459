#pragma once

// The tray's sync lanes, handed over while the program runs: its start
// fills `TraySlots::sync_lanes` with the program's lanes (`program_lanes`)
// under its one sync lock (managed at start-up; the start fails without
// one), the WebDAV lane's safety back-ups in the application's data folder.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::sync {

std::shared_ptr<service::Service> make_webdav_service();

}  // namespace tavrel_lib::sync
