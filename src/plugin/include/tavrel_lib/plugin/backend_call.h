#pragma once

// A call of a plug-in's back end, as the pages make it: the manifest's
// mode decides between a run per call (`backend_run.h`) and the plug-in's
// long-lived server (`backend_server_registry.h`), after the user's
// consent (`backend_consent.h`). Blocks the calling thread for the whole
// call; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavrel_lib/plugin/backend_consent.h"
#include "tavrel_lib/plugin/backend_parts.h"
#include "tavrel_lib/plugin/backend_run.h"
#include "tavrel_lib/plugin/backend_server_registry.h"

namespace tavrel_lib::plugin::plugin_backend {

// Calls the back end of `snippet_key` (a key that passed
// `validate_snippet_key`) with `method` and `payload` (null when none):
// its configuration's text when that is invalid, `kRefused` when the user
// does not allow it, else what the run or the server answers. An "http"
// back end goes to `registry` unless the settings switch those off
// (`pluginBackendHttpEnabled`), when it runs once per call like a "stdio"
// one; settings that cannot be read leave them on.
std::expected<nlohmann::json, std::string> call_backend(BackendParts store, BackendServerRegistry& registry,
                                                        const backend::BackendPlaces& places,
                                                        const backend_consent::Ask& ask, std::string_view snippet_key,
                                                        std::string_view method,
                                                        const std::optional<nlohmann::json>& payload);

// The snippet key of a plug-in page's address ("tavrel-plugin://p/<key>/…",
// the key percent-decoded); none for any other address.
std::optional<std::string> page_snippet_key(std::string_view url);

}  // namespace tavrel_lib::plugin::plugin_backend
