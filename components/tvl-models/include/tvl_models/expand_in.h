#pragma once

// Where the abbreviations of a group's snippets, or of one file, expand: a
// kind of scope and the applications it names. Every group has one; a file may
// carry its own, which then replaces its group's.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct ExpandIn {
  // How `type` scopes the expansion. Only a one-character `type` has an
  // effect; any other text expands everywhere.
  enum class Scope {
    kEverywhere,     // "*", and "@" or "-" with an empty list, and any other text
    kOnlyListed,     // "@": only in the applications of `value`
    kExceptListed,   // "-": everywhere except the applications of `value`
    kNowhere,        // "^"
  };

  std::string type;                // JSON key "type"
  std::vector<std::string> value;  // JSON key "value": the applications

  bool operator==(const ExpandIn&) const = default;

  Scope scope() const;

  // Reads from JSON text or a parsed value: an object with both keys, or a
  // two-value array ("struct ExpandIn").
  static json::Result<ExpandIn> from_json(std::string_view text);
  static json::Result<ExpandIn> from_value(const nlohmann::json& value);
  // {"type":…,"value":[…]}
  std::string serialize() const;
  nlohmann::json to_value() const;
};

json::Result<void> read_json(json::Reader& r, ExpandIn& out);
void write_json(json::Writer& w, const ExpandIn& value);
std::string describe_json(json::TypeScript& ts, const ExpandIn*);

}  // namespace tvl_models
