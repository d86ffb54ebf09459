#pragma once

// Groups shared with an organisation: the body that creates one and the
// two shapes of its answer, the answer of a content upload, and the shared
// pull (which versions this device holds, and the service's updates,
// revocations and access levels). The listing's records are the models'
// (`SharedGroupMeta`, `SyncGroupsWire`). Records are read strictly (see
// account.h); an integer takes only a JSON integer within 64 bits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/cloud_state.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/shared_group_meta.h"

namespace tvl_cloud {

// Who may use a new group: "everyone" of the organisation (an empty
// subject) or one "team"; the program grants "expand" only.
struct AclGrant {
  std::string subject_type;  // "subject_type"
  std::string subject_id;    // "subject_id"
  std::string level;         // "level"

  bool operator==(const AclGrant&) const = default;
};

// Written compact, `abbr_prefix` and `acl` left out when none.
struct CreateGroupRequest {
  std::string title;                         // "title": as given, possibly empty
  std::optional<std::string> abbr_prefix;    // "abbr_prefix": only for a prefix that is not empty
  std::optional<std::vector<AclGrant>> acl;  // "acl": only with at least one grant

  bool operator==(const CreateGroupRequest&) const = default;
};

// The created group as the service tells it. Also read from an array of
// exactly its three values.
struct CreateGroupInner {
  std::string id;                               // "id": missing for empty
  std::string group_id;                         // "group_id": missing for empty
  std::optional<std::int64_t> current_version;  // "current_version": null or missing for none

  bool operator==(const CreateGroupInner&) const = default;
};

// The group's id: `id` unless it is empty, else `group_id` (which may be
// empty too; the next route's id check refuses that).
struct CreateGroupResponse {
  std::string group_id;
  std::optional<std::int64_t> current_version;

  bool operator==(const CreateGroupResponse&) const = default;
};
CreateGroupResponse into_response(CreateGroupInner inner);

// The create answer, tried in this order: an object whose `group` holds the
// group (other members skipped), or the group itself. Neither fails with
// "data did not match any variant of untagged enum CreateGroupWire"; text
// that is no JSON fails with its own error.
tvl_models::json::Result<CreateGroupInner> read_create_group_wire(std::string_view body);

// The upload's answer. A `version` must be there: the upload's new version
// is what this device stores as the server's, and a guess would make the
// next upload conflict or overwrite. Also read from a one-element array.
struct PutContentResponse {
  std::int64_t version = 0;  // "version"

  bool operator==(const PutContentResponse&) const = default;
};

// One shared group this device knows, at the version it holds (0: none).
struct PullGroupVersion {
  std::string id;            // "id"
  std::int64_t version = 0;  // "version"

  bool operator==(const PullGroupVersion&) const = default;
};

// A group whose content changed. Also read from an array of its values.
struct PullUpdate {
  std::string group_id;      // "group_id"
  std::int64_t version = 0;  // "version"
  std::string title;         // "title"
  std::string abbr_prefix;   // "abbr_prefix": null or missing for empty

  bool operator==(const PullUpdate&) const = default;
};

// The account's level on one group. Also read from an array of exactly its
// two values ("struct AclEntry with 2 elements").
struct AclEntry {
  std::string group_id;  // "group_id"
  std::string level;     // "level"

  bool operator==(const AclEntry&) const = default;
};

// The answer of the shared pull; a missing list is empty, a null one
// refused. Each `revoked` element is a group id as a string or an object
// with a `group_id` text ("data did not match any variant of untagged enum
// RevokedItem" otherwise). Also read from an array of the three lists.
struct PullResponse {
  std::vector<PullUpdate> updates;   // "updates"
  std::vector<std::string> revoked;  // "revoked"
  std::vector<AclEntry> acl;         // "acl"

  bool operator==(const PullResponse&) const = default;
};

// What the shared pull sends: every listed group first, in listing order,
// with the version stored for it (0 when none), then every stored group the
// listing left out, in the store's order. A listed id stored too is sent
// once; an id listed twice is sent twice. Pure.
std::vector<PullGroupVersion> shared_pull_versions(
    const std::vector<tvl_models::SharedGroupMeta>& listed,
    const std::vector<tvl_models::SharedGroupState>& stored);

void write_json(tvl_models::json::Writer& w, const AclGrant& value);
void write_json(tvl_models::json::Writer& w, const CreateGroupRequest& value);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CreateGroupInner& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PutContentResponse& out);
void write_json(tvl_models::json::Writer& w, const PullGroupVersion& value);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PullUpdate& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, AclEntry& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PullResponse& out);

}  // namespace tvl_cloud
