#pragma once

// The cloud's list of the shared groups the account can see (the answer of
// its shared-groups route), in the cloud's own snake_case keys.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// One shared group. Also read from an array of all six values.
struct SharedGroupMeta {
  std::string group_id;              // "group_id"
  std::string org_id;                // "org_id"
  std::string title;                 // "title"
  std::string abbr_prefix;           // "abbr_prefix": empty when absent or null
  std::int64_t current_version = 0;  // "current_version": null refused
  std::string my_level;              // "my_level"

  bool operator==(const SharedGroupMeta&) const = default;

  // The elements of a parsed array, in order; the first element that does
  // not read fails the whole list.
  static json::Result<std::vector<SharedGroupMeta>> list_from_value(const nlohmann::json& array);
};

// The answer in either of its two shapes, tried in this order: an object
// whose `groups` holds the list (other members ignored), or the bare list.
// An answer of neither shape fails with "data did not match any variant of
// untagged enum SyncGroupsWire"; what was wrong inside a shape is not told.
struct SyncGroupsWire {
  std::vector<SharedGroupMeta> groups;

  bool operator==(const SyncGroupsWire&) const = default;

  // The body text: malformed JSON fails with its syntax error first.
  static json::Result<SyncGroupsWire> from_json(std::string_view text);
  static json::Result<SyncGroupsWire> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, SharedGroupMeta& out);
void write_json(json::Writer& w, const SharedGroupMeta& value);
json::Result<void> read_json(json::Reader& r, SyncGroupsWire& out);

}  // namespace tvl_models
