#pragma once

// Store keys made by the program: a prefix and a fresh version-4 UUID in its
// hyphenated lower-case text form.

#include <string>
#include <string_view>

namespace tvl_models {

// A new random version-4 UUID, such as "0b5f…-…".
std::string new_uuid();

// `prefix` followed by a new UUID ("snippet_id_" + UUID, …).
std::string new_record_key(std::string_view prefix);

}  // namespace tvl_models
