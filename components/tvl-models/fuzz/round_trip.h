#pragma once

// The check both record fuzzers make: a text either reads as a record or
// gives an error whose text can be built, and a record that reads writes
// back to text that reads as the same record, from the text and from its
// tree alike.

#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvl_models/json/io.h"

namespace tvl_models::fuzz {

template <class T>
void check_round_trip(std::string_view text) {
  auto record = json::read_text<T>(text);
  if (!record) {
    (void)record.error().text();
    return;
  }
  const std::string written = json::write_text(*record);
  auto again = json::read_text<T>(written);
  if (!again || !(*again == *record)) std::abort();
  auto from_tree = json::read_tree<T>(nlohmann::json::parse(written));
  if (!from_tree || !(*from_tree == *record)) std::abort();
}

}  // namespace tvl_models::fuzz
