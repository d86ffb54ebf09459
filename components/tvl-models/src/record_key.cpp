#include "tvl_models/record_key.h"

#include <uuid.h>

namespace tvl_models {

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

std::string new_record_key(std::string_view prefix) {
  std::string key(prefix);
  key += new_uuid();
  return key;
}

}  // namespace tvl_models
