#pragma once

#include <string>

namespace analytics {

// "404 Not Found": the code, a blank and its standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(long code);

}  // namespace analytics
