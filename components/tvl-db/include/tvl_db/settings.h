#pragma once

// The settings record (config.cpp), one of the concerns the `Database` handle
// is made of (tvl_db/database.h): the handle derives from it, so these
// operations are called on the handle. Every operation may be called from any
// thread.

#include <functional>
#include <optional>
#include <string>

#include "tvl_db/error.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/config.h"

namespace tvl_db {

using tvl_models::CaptureConfig;
using tvl_models::Config;

// One settings record serves every account. Each operation here holds the
// settings lock for its whole read-change-write, so concurrent changes
// never undo each other; change the record with `update_config`. The
// credentials of the record are stored encrypted and handed out plain.
// Writes are flushed. Errors: Store, Serialization (a stored record that
// does not read), InvalidOperation (the credentials key is unusable).
class Settings {
 public:
  // The stored record; on first use the older per-account record moved to
  // the shared key, or a new default record with the machine id. A stored
  // auto-sync interval of 15 seconds is corrected to 600 once per store.
  DbResult<Config> get_config();
  // Replaces the record.
  DbResult<void> set_config(const Config& config);
  // Reads the record, applies `change` and writes it back, all under the
  // settings lock; returns the record as written. `change` must not call
  // the settings operations.
  DbResult<Config> update_config(const std::function<void(Config&)>& change);
  // Code-host access tokens; none clears the token.
  DbResult<void> set_github_token(const std::optional<std::string>& token);
  DbResult<void> set_gitee_token(const std::optional<std::string>& token);
  // The capture settings; the defaults (not stored) while none are stored.
  DbResult<CaptureConfig> get_capture_config() const;
  DbResult<void> set_capture_config(const CaptureConfig& config);

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  Settings() = default;
  ~Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
};

}  // namespace tvl_db
