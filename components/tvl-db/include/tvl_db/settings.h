#pragma once

// The settings record (config.cpp), one of the concerns the `Database` handle
// is made of (tvl_db/database.h): the handle derives from it, so these
// operations are called on the handle. Every operation may be called from any
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_db/error.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/config.h"

namespace tvl_db {

using tvl_models::CaptureConfig;
using tvl_models::Config;

// One settings record serves every account. Each write holds the settings
// lock for its whole read-change-write, so concurrent changes never undo
// each other; change the record with `update_config`. The credentials of
// the record are stored encrypted and handed out plain. Writes are flushed.
// The handle keeps the record in memory as it last read or wrote it, so a
// read after the first takes no lock, reads nothing from the store and
// decrypts nothing; every write through the handle, raw writes of the
// record's key included, is seen by the next read. Errors: Store,
// Serialization (a stored record that does not read), InvalidOperation
// (the credentials key is unusable).
class Settings {
 public:
  // The record as the store holds it, shared: it never changes, a write
  // makes a new one. The first read (and the first after a raw write of the
  // record's key) reads the store under the settings lock: the older
  // per-account record moved to the shared key, or a new default record
  // with the machine id; a stored auto-sync interval of 15 seconds is
  // corrected to 600 once per store. A failed read is not kept: the next
  // one reads the store again.
  DbResult<std::shared_ptr<const Config>> config_snapshot();
  // A copy of `config_snapshot`.
  DbResult<Config> get_config();
  // Replaces the record. When it fails before the store holds the new
  // record, reads go on answering the old one.
  DbResult<void> set_config(const Config& config);
  // Reads the record, applies `change` and writes it back, all under the
  // settings lock; returns the record as written. A change that leaves the
  // record equal to what it was writes and flushes nothing. `change` must
  // not call the settings operations.
  DbResult<Config> update_config(const std::function<void(Config&)>& change);
  // Code-host access tokens; none clears the token.
  DbResult<void> set_github_token(const std::optional<std::string>& token);
  DbResult<void> set_gitee_token(const std::optional<std::string>& token);
  // A secret the program keeps outside the record (in a file of its own),
  // sealed and opened with the key of the record's credentials, in the
  // same encrypted form. Opening text that is not sealed answers it as it
  // is. Errors: InvalidOperation (the key is unusable, or sealed text does
  // not open with it).
  DbResult<std::string> seal_secret(std::string_view plain);
  DbResult<std::string> open_secret(std::string_view text);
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
