#pragma once

// Repair of stored bytes that are not UTF-8, so that every text the store
// hands out can be written as JSON. Safe from any thread. (White space and
// letter case of user texts follow the shared rules of orvane_utils/text.h.)

#include <string>
#include <string_view>

namespace tvl_db {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD; the
// common, valid case returns it unchanged without a copy.
std::string to_valid_utf8(std::string text);
// `text` itself when it is UTF-8; else its repair, kept in `repaired`.
std::string_view valid_utf8_view(std::string_view text, std::string& repaired);

}  // namespace tvl_db
