#pragma once

// The OpenAPI 3.1 description of the local HTTP API: fixed when the program
// is built, the same bytes on every call.

#include <string>

namespace tvl_local_api {

// The document as JSON text, indented by two spaces, non-ASCII written as
// it is.
const std::string& openapi_json();

}  // namespace tvl_local_api
