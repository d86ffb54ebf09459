#pragma once

// The answers of the personal sync routes (the account's own snippets,
// groups and child orders), this device's id in the device library, and
// what the pull, fetch and uploads decode. Every record skips members of
// other names, refuses one given twice and takes null for an optional one.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_cloud::personal {

// This device's id: the ASCII letters, digits, "-", "." and "_" of the
// machine id, in order, at most 128 of them; "device-unknown" when none
// remain. Never empty.
std::string device_id_from_machine(std::string_view machine_id);

}  // namespace tvl_cloud::personal

namespace tvl_cloud {

// One changed snippet of a pull page; its content is fetched apart.
struct PersonalGistDir {
  std::string snippet_id;                  // "snippet_id"
  std::string title;                       // "title": missing for empty
  std::string abbr;                        // "abbr": missing for empty
  std::string group_id;                    // "group_id": missing for empty
  std::int64_t current_version = 0;        // "current_version"
  std::optional<std::string> checksum;     // "checksum": the service's, of what it stores
  std::int64_t byte_size = 0;              // "byte_size"
  std::int64_t updated_at = 0;             // "updated_at"
  std::optional<std::int64_t> deleted_at;  // "deleted_at"
  std::optional<std::string> moved_to_shared_group_id;  // "moved_to_shared_group_id"

  bool operator==(const PersonalGistDir&) const = default;
};

struct PersonalGroupDir {
  std::string group_id;                    // "group_id"
  std::string title;                       // "title": missing for empty
  std::optional<std::string> parent_id;    // "parent_id": none at the top level
  std::int64_t sort = 0;                   // "sort"
  std::int64_t updated_at = 0;             // "updated_at"
  std::optional<std::int64_t> deleted_at;  // "deleted_at": set for a group deleted there
  std::optional<std::string> moved_to_shared_group_id;  // "moved_to_shared_group_id"

  bool operator==(const PersonalGroupDir&) const = default;
};

// The child order of one parent (none: the account's root group).
struct PersonalParentOrderDir {
  std::optional<std::string> parent_id;  // "parent_id"
  std::vector<std::string> child_ids;    // "child_ids"
  std::int64_t rev = 0;                  // "rev"
  std::int64_t updated_at = 0;           // "updated_at"

  bool operator==(const PersonalParentOrderDir&) const = default;
};

// One snippet deleted on the service.
struct PersonalDeleted {
  std::string snippet_id;       // "snippet_id"
  std::int64_t updated_at = 0;  // "updated_at"

  bool operator==(const PersonalDeleted&) const = default;
};

// One page of changes after the cursors sent; every member may be missing.
struct PersonalPullResponse {
  std::vector<PersonalGistDir> snippets;         // "snippets"
  std::vector<PersonalGroupDir> groups;          // "groups"
  std::vector<PersonalParentOrderDir> orders;    // "orders"
  std::vector<PersonalDeleted> deleted;          // "deleted"
  std::optional<std::string> next_cursor;        // "next_cursor"
  std::optional<std::string> next_group_cursor;  // "next_group_cursor"
  std::optional<std::string> next_order_cursor;  // "next_order_cursor"

  bool operator==(const PersonalPullResponse&) const = default;
};

// One snippet's record with its content document, as uploaded.
struct PersonalGistDetail {
  std::string snippet_id;               // "snippet_id"
  std::int64_t current_version = 0;     // "current_version"
  std::optional<std::string> checksum;  // "checksum"
  nlohmann::json content;               // "content": any JSON value, required

  bool operator==(const PersonalGistDetail&) const = default;
};

// The answer of a snippet upload; `skipped` says the service held the same.
struct PersonalPutResponse {
  std::optional<std::string> snippet_id;  // "snippet_id"
  std::optional<std::int64_t> version;    // "version"
  std::optional<std::string> checksum;    // "checksum"
  bool skipped = false;                   // "skipped"

  bool operator==(const PersonalPutResponse&) const = default;
};

struct PersonalOrderPutResponse {
  std::optional<std::int64_t> rev;       // "rev": the order's revision after the upload
  std::optional<std::string> parent_id;  // "parent_id"

  bool operator==(const PersonalOrderPutResponse&) const = default;
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalGistDir& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalGroupDir& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalParentOrderDir& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalDeleted& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalPullResponse& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalGistDetail& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, PersonalPutResponse& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r,
                                         PersonalOrderPutResponse& out);

}  // namespace tvl_cloud
