#pragma once

// What of the store sync reaches: the library, the settings, the back-ups,
// the sync history, the personal sync's states and the shared groups, the
// raw keys a run keeps its own marks with (the gist push's mark, the gist
// pull's prefix scan) and flushes, and the store's write count (WebDAV's
// "library changed while copying" check). The lanes, the WebDAV and gist
// engines and the cloud service's passes take this view, so that they see
// these concerns' headers and not the handle's.
//
// Made from a handle that is all of these (tvl_db::Database). Made from a
// shared pointer, the view shares the handle's ownership, so a run that
// holds it keeps the store open however long it lasts; made from a
// reference, it borrows the handle for a call. Copying a view is cheap;
// its `const` does not reach the store, as a pointer's does not.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_db/backups.h"
#include "tvl_db/error.h"
#include "tvl_db/library.h"
#include "tvl_db/personal_sync.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/settings.h"
#include "tvl_db/shared_groups.h"
#include "tvl_db/sync_log.h"
#include "tvl_db/upkeep.h"

namespace tvl_sync {

// A handle that holds every concern sync reaches.
template <class Store>
concept SyncStoreHandle = std::derived_from<Store, tvl_db::Library> &&
    std::derived_from<Store, tvl_db::Settings> && std::derived_from<Store, tvl_db::Backups> &&
    std::derived_from<Store, tvl_db::SyncLogs> && std::derived_from<Store, tvl_db::PersonalSync> &&
    std::derived_from<Store, tvl_db::SharedGroups> && std::derived_from<Store, tvl_db::RawKeys> &&
    std::derived_from<Store, tvl_db::Upkeep>;

class SyncStore {
 public:
  template <SyncStoreHandle Store>
  SyncStore(Store& store)  // NOLINT(google-explicit-constructor): a handle is its concerns
      : library_(&store),
        settings_(&store),
        backups_(&store),
        logs_(&store),
        personal_(&store),
        shared_(&store),
        raw_(&store),
        upkeep_(&store) {}

  template <SyncStoreHandle Store>
  SyncStore(
      std::shared_ptr<Store> store)  // NOLINT(google-explicit-constructor): as the handle it shares
      : SyncStore(*store) {
    owner_ = std::move(store);
  }

  tvl_db::Library& library() const { return *library_; }
  tvl_db::Settings& settings() const { return *settings_; }
  tvl_db::Backups& backups() const { return *backups_; }
  tvl_db::SyncLogs& sync_logs() const { return *logs_; }
  tvl_db::PersonalSync& personal_sync() const { return *personal_; }
  tvl_db::SharedGroups& shared_groups() const { return *shared_; }

  // The raw keys' operations and the write count, as the handle gives them.
  tvl_db::DbResult<void> flush() const { return raw_->flush(); }
  std::uint64_t write_count() const { return upkeep_->write_count(); }
  // The memory the allocator holds free given back, as the handle does.
  void release_free_memory() const { upkeep_->release_free_memory(); }
  tvl_db::DbResult<std::optional<std::string>> get(std::string_view key) const {
    return raw_->get(key);
  }
  tvl_db::DbResult<void> put(std::string_view key, std::string_view value) const {
    return raw_->put(key, value);
  }
  tvl_db::DbResult<void> remove_key(std::string_view key) const { return raw_->remove_key(key); }
  tvl_db::DbResult<std::vector<std::pair<std::string, std::string>>> scan_prefix(
      std::string_view prefix) const {
    return raw_->scan_prefix(prefix);
  }

 private:
  tvl_db::Library* library_;
  tvl_db::Settings* settings_;
  tvl_db::Backups* backups_;
  tvl_db::SyncLogs* logs_;
  tvl_db::PersonalSync* personal_;
  tvl_db::SharedGroups* shared_;
  tvl_db::RawKeys* raw_;
  const tvl_db::Upkeep* upkeep_;
  std::shared_ptr<const void> owner_;
};

}  // namespace tvl_sync
