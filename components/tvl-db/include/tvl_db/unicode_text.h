#pragma once

// Repair of stored bytes that are not UTF-8, so that every text the store
// hands out can be written as JSON. Safe from any thread. (White space and
// letter case of user texts follow the shared rules of orvane_utils/text.h.)

#include <string>

namespace tvl_db {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD; the
// common, valid case returns it unchanged without a copy.
std::string to_valid_utf8(std::string text);

}  // namespace tvl_db
