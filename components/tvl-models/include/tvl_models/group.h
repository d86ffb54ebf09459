#pragma once

// One node of the snippet group tree: a title, its members in display order,
// and the settings that govern the abbreviations of the snippets directly in
// it (they are not inherited by sub-groups).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/expand_in.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// Key prefixes of groups: user groups, an account's root group (followed by
// the user id) and the local copies of groups shared through the cloud.
inline constexpr std::string_view kGroupKeyPrefix = "group_id_";
inline constexpr std::string_view kRootGroupKeyPrefix = "group_root_id_";
inline constexpr std::string_view kSharedGroupKeyPrefix = "shared_group_id_";

struct Group {
  // What must precede an abbreviation in the typed text, from `expand_when`.
  enum class Boundary {
    kAny,          // "any"
    kWhitespace,   // "space", "whitespace"
    kNonAlnum,     // "punct", "non_alnum", "non-alnum"
    kSettings,     // none, "inherit" or any other text: the settings' word-boundary switch
  };

  std::string key;                                  // "key"
  std::string super_key;                            // "superKey": the parent; empty for a root
  std::string title;                                // "title"
  bool is_leaf = false;                             // "isLeaf"
  std::vector<std::string> children;                // "children": member keys in display order
  std::string description;                          // "description"
  std::string prefix;                               // "prefix": put before every abbreviation
  ExpandIn expand_in{"*", {}};                      // "expandIn"
  std::optional<std::string> expand_when;           // "expandWhen"
  bool sync_enabled = true;                         // "syncEnabled"
  std::optional<std::vector<std::string>> trigger_keys;  // "triggerKeys": none → the settings'
  std::optional<bool> enable_need_trigger_key;      // "enableNeedTriggerKey": none → the settings'
  std::optional<std::string> cloud_shared_group_id; // "cloudSharedGroupId": left out when none

  bool operator==(const Group&) const = default;

  Boundary boundary() const;

  // A default-constructed `Group` is the default group: empty texts and
  // children, scope "*" with no applications, not a leaf, sync enabled, the
  // optional fields none.

  // Reads the stored form (object or array, "struct Group"); the first eight
  // keys are required, `syncEnabled` defaults to true.
  static json::Result<Group> from_json(std::string_view text);
  static json::Result<Group> from_value(const nlohmann::json& value);
  // The 13 keys in order, `cloudSharedGroupId` left out when none.
  std::string serialize() const;
  nlohmann::json to_value() const;
};

// One row of the group tree as the main window draws it: the group without
// its list of members (`children` left empty), its depth below the root, and
// what the tree shows of that list.
struct GroupTreeRow {
  Group group;                     // "group"
  std::int32_t depth = 0;          // "depth": 0 for a child of the root
  bool has_subgroups = false;      // "hasSubgroups": a member is a group of the tree
  std::int32_t snippet_count = 0;  // "snippetCount": members that are no group of the tree

  bool operator==(const GroupTreeRow&) const = default;
};

// The first rows of the group tree, drawn while the whole library is read:
// the root without its members, and the rows the tree shows first.
struct GroupTreeHead {
  Group root;                      // "root"
  std::vector<GroupTreeRow> rows;  // "rows"
  // "expected": how many rows the whole tree is expected to show, so that
  // its height changes little when the whole tree replaces these rows.
  std::int32_t expected = 0;

  bool operator==(const GroupTreeHead&) const = default;
};

json::Result<void> read_json(json::Reader& r, Group& out);
void write_json(json::Writer& w, const Group& value);
std::string describe_json(json::TypeScript& ts, const Group*);
void write_json(json::Writer& w, const GroupTreeRow& value);
std::string describe_json(json::TypeScript& ts, const GroupTreeRow*);
void write_json(json::Writer& w, const GroupTreeHead& value);
std::string describe_json(json::TypeScript& ts, const GroupTreeHead*);

}  // namespace tvl_models
