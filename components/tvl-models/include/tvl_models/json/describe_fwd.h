#pragma once

// For the headers of records that say what their JSON form is published as
// (`describe_json`, json/describe.h) without including the describer.

#include <string>

namespace tvl_models::json {
class TypeScript;
}  // namespace tvl_models::json
