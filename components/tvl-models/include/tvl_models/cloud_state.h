#pragma once

// What the cloud sync keeps per synchronised item so that its next run can
// tell what changed on either side: the personal sync state of each snippet,
// group and child order, and the local state of each shared group copied to
// this device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/expand_in.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// Store key prefixes, each followed by the id named below.
inline constexpr std::string_view kPersonalGistStateKeyPrefix = "tvlcloud_gist_state:";   // snippetId
inline constexpr std::string_view kPersonalGroupStateKeyPrefix = "tvlcloud_group_state:"; // groupId
inline constexpr std::string_view kPersonalOrderStateKeyPrefix = "tvlcloud_order_state:"; // parentKey
inline constexpr std::string_view kSharedGroupStateKeyPrefix = "shared_group_state:";     // groupId

// The personal sync state of one snippet. Array form: 3 or 4 values.
struct PersonalGistState {
  std::string snippet_id;         // "snippetId"
  std::int64_t cloud_version = 0; // "cloudVersion": as last seen on the cloud
  std::string checksum;           // "checksum": of the snippet as last synchronised
  std::string remote_checksum;    // "remoteChecksum": empty when the cloud gave none (or absent)

  bool operator==(const PersonalGistState&) const = default;

  static json::Result<PersonalGistState> from_json(std::string_view text);
  std::string serialize() const;
};

// The personal sync state of one group, with a snapshot of the local group
// when `has_snapshot`. Array form: 2 to 7 values.
struct PersonalGroupState {
  std::string group_id;                  // "groupId"
  std::string checksum;                  // "checksum": of the group's metadata
  std::string title;                     // "title": empty when absent
  std::optional<std::string> parent_id;  // "parentId": none directly under the root; written as null
  std::string prefix;                    // "prefix": empty when absent
  std::int64_t sort = 0;                 // "sort": position among its siblings
  bool has_snapshot = false;             // "hasSnapshot"

  bool operator==(const PersonalGroupState&) const = default;

  static json::Result<PersonalGroupState> from_json(std::string_view text);
  std::string serialize() const;
};

// The synchronised order of the children of one parent group. Array form: 2
// or 3 values.
struct PersonalParentOrderState {
  std::string parent_key;  // "parentKey"
  std::string checksum;    // "checksum": of the child order as last synchronised
  std::int64_t rev = 0;    // "rev": revision of the order on the cloud; 0 when absent

  bool operator==(const PersonalParentOrderState&) const = default;

  static json::Result<PersonalParentOrderState> from_json(std::string_view text);
  std::string serialize() const;
};

// One cloud shared group as this device holds it, with this device's own
// overrides of its prefix and scope. Array form: 6 to 8 values (`orgId` must
// be there, as null for none).
struct SharedGroupState {
  std::string group_id;                        // "groupId": the id on the cloud
  std::optional<std::string> org_id;           // "orgId": written as null when none
  std::string title;                           // "title"
  std::string abbr_prefix;                     // "abbrPrefix": as the cloud holds it
  std::int64_t server_version = 0;             // "serverVersion": of its content on the cloud
  std::string my_level;                        // "myLevel": the user's level, as the cloud says
  std::optional<std::string> overlay_prefix;   // "overlayPrefix": written only when set
  std::optional<ExpandIn> overlay_expand_in;   // "overlayExpandIn": written only when set

  bool operator==(const SharedGroupState&) const = default;

  static json::Result<SharedGroupState> from_json(std::string_view text);
  // Also the elements of the answer of `get_shared_group_states`.
  std::string serialize() const;
};

json::Result<void> read_json(json::Reader& r, PersonalGistState& out);
void write_json(json::Writer& w, const PersonalGistState& value);
json::Result<void> read_json(json::Reader& r, PersonalGroupState& out);
void write_json(json::Writer& w, const PersonalGroupState& value);
json::Result<void> read_json(json::Reader& r, PersonalParentOrderState& out);
void write_json(json::Writer& w, const PersonalParentOrderState& value);
json::Result<void> read_json(json::Reader& r, SharedGroupState& out);
void write_json(json::Writer& w, const SharedGroupState& value);
std::string describe_json(json::TypeScript& ts, const SharedGroupState*);

}  // namespace tvl_models
