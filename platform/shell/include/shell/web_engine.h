#pragma once

#include <string>

namespace shell {

class Backend;

// The version of the web engine the back end shows pages with
// ("2.42.5"); empty for a back end without one (headless).
std::string web_engine_version(const Backend& backend);

}  // namespace shell
