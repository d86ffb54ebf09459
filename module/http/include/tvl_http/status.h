#pragma once

// How an HTTP status reads to a person. Pure; safe from any thread.

#include <string>

namespace tvl_http {

// The code, a blank and the standard's reason phrase ("401 Unauthorized");
// "<unknown status code>" in place of the phrase for a code the standard
// does not name.
std::string status_line(long status);

}  // namespace tvl_http
