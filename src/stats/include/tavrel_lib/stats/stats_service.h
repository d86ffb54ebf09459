#pragma once

// The usage statistics as a service. Its start reads the start-up switch
// `enableStats` (on when the settings cannot be read): when on, it starts
// the worker over the store and lets the application manage it, where the
// expansion engine and the statistics commands find it; when off, it logs
// "[Setup] Stats manager skipped by startup config" and counts nothing.
// The switch takes effect at the next start; a reload changes nothing.
// Its stop ends the worker. A worker thread that cannot be made is its
// start's error: expansions then go uncounted.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::stats {

std::shared_ptr<service::Service> make_stats_service();

}  // namespace tavrel_lib::stats
