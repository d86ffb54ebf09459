#pragma once

// The WebDAV runs of the tray, handed over while the program runs: its
// start fills `TraySlots::webdav_sync` with runs under the program's one
// sync lock (managed at start-up; the start fails without one). Safety
// back-ups go to the application's data folder.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::sync {

std::shared_ptr<service::Service> make_webdav_service();

}  // namespace tavrel_lib::sync
