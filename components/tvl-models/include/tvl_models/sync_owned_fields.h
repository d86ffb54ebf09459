#pragma once

// The fields of the settings record that the sync engines write themselves:
// the last WebDAV sync's checksum and time, the personal cloud sync's
// switches and cursors, and the time of the last cloud sync. A record from
// the settings page may hold older copies of them, so a save of the whole
// record keeps the stored ones.

#include <tuple>

#include "tvl_models/config.h"

namespace tvl_models {

inline constexpr std::tuple kSyncOwnedFields{
    &Config::webdav_last_sync_checksum,   &Config::webdav_last_sync_timestamp,
    &Config::cloud_personal_sync_enabled, &Config::cloud_personal_sync_confirmed,
    &Config::cloud_personal_gist_cursor,  &Config::cloud_personal_group_cursor,
    &Config::cloud_personal_order_cursor, &Config::cloud_last_sync_at,
};

// Copies every field of `kSyncOwnedFields` from `stored` into `incoming`.
inline void keep_sync_owned_fields(const Config& stored, Config& incoming) {
  std::apply([&](auto... field) { ((incoming.*field = stored.*field), ...); }, kSyncOwnedFields);
}

}  // namespace tvl_models
