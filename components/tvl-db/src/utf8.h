#pragma once

#include <string>

namespace tvl_db {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD; the
// common, valid case returns it unchanged without a copy.
std::string to_valid_utf8(std::string text);

}  // namespace tvl_db
