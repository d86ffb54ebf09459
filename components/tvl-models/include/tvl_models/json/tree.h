#pragma once

// `write_tree` for translation units that hold the full nlohmann header.

#include <nlohmann/json.hpp>

#include "tvl_models/json/io.h"

namespace tvl_models::json {

template <class T>
nlohmann::json write_tree(const T& value) {
  nlohmann::json out;
  detail::write_tree(out, [&](Writer& w) { Codec<T>::write(w, value); });
  return out;
}

}  // namespace tvl_models::json
