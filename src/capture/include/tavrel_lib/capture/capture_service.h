#pragma once

// The capture service: its start makes the capture's session (its flags,
// its background in memory, the focus to give back) and manages it on the
// application, and starts the background route; its stop closes the route.
// The session outlives the stop (commands may still ask it), but nothing
// serves it any longer.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::capture {

std::shared_ptr<service::Service> make_capture_service();

}  // namespace tavrel_lib::capture
