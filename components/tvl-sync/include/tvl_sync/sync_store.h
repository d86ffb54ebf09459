#pragma once

// What of the store sync reaches: the library, the settings, the back-ups,
// the sync history, the personal sync's states and the shared groups, and
// of the whole handle only its flush, its write count and the raw keys and
// prefix scan a run keeps its own marks with. The lanes, the WebDAV and
// gist engines and the cloud service's passes take this view, so that they
// see these concerns' headers and not the handle's.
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
#include "tvl_db/settings.h"
#include "tvl_db/shared_groups.h"
#include "tvl_db/sync_log.h"

namespace tvl_sync {

// A handle that holds every concern sync reaches and the operations of the
// whole handle it calls.
template <class Store>
concept SyncStoreHandle = std::derived_from<Store, tvl_db::Library> &&
    std::derived_from<Store, tvl_db::Settings> && std::derived_from<Store, tvl_db::Backups> &&
    std::derived_from<Store, tvl_db::SyncLogs> && std::derived_from<Store, tvl_db::PersonalSync> &&
    std::derived_from<Store, tvl_db::SharedGroups> &&
    requires(Store& store, const Store& read, std::string_view key) {
  { store.flush() } -> std::same_as<tvl_db::DbResult<void>>;
  { read.write_count() } -> std::same_as<std::uint64_t>;
  { read.get(key) } -> std::same_as<tvl_db::DbResult<std::optional<std::string>>>;
  { store.put(key, key) } -> std::same_as<tvl_db::DbResult<void>>;
  { store.remove_key(key) } -> std::same_as<tvl_db::DbResult<void>>;
  {
    read.scan_prefix(key)
    } -> std::same_as<tvl_db::DbResult<std::vector<std::pair<std::string, std::string>>>>;
};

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
        whole_(&store),
        ops_(&kWholeOps<Store>) {}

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

  // The whole handle's own operations, as `tvl_db::Database` gives them.
  tvl_db::DbResult<void> flush() const { return ops_->flush(whole_); }
  std::uint64_t write_count() const { return ops_->write_count(whole_); }
  tvl_db::DbResult<std::optional<std::string>> get(std::string_view key) const {
    return ops_->get(whole_, key);
  }
  tvl_db::DbResult<void> put(std::string_view key, std::string_view value) const {
    return ops_->put(whole_, key, value);
  }
  tvl_db::DbResult<void> remove_key(std::string_view key) const {
    return ops_->remove_key(whole_, key);
  }
  tvl_db::DbResult<std::vector<std::pair<std::string, std::string>>> scan_prefix(
      std::string_view prefix) const {
    return ops_->scan_prefix(whole_, prefix);
  }

 private:
  struct WholeOps {
    tvl_db::DbResult<void> (*flush)(void*);
    std::uint64_t (*write_count)(void*);
    tvl_db::DbResult<std::optional<std::string>> (*get)(void*, std::string_view);
    tvl_db::DbResult<void> (*put)(void*, std::string_view, std::string_view);
    tvl_db::DbResult<void> (*remove_key)(void*, std::string_view);
    tvl_db::DbResult<std::vector<std::pair<std::string, std::string>>> (*scan_prefix)(
        void*, std::string_view);
  };
  template <class Store>
  static constexpr WholeOps kWholeOps{
      [](void* s) { return static_cast<Store*>(s)->flush(); },
      [](void* s) { return static_cast<const Store*>(s)->write_count(); },
      [](void* s, std::string_view key) { return static_cast<const Store*>(s)->get(key); },
      [](void* s, std::string_view key, std::string_view value) {
        return static_cast<Store*>(s)->put(key, value);
      },
      [](void* s, std::string_view key) { return static_cast<Store*>(s)->remove_key(key); },
      [](void* s, std::string_view prefix) {
        return static_cast<const Store*>(s)->scan_prefix(prefix);
      },
  };

  tvl_db::Library* library_;
  tvl_db::Settings* settings_;
  tvl_db::Backups* backups_;
  tvl_db::SyncLogs* logs_;
  tvl_db::PersonalSync* personal_;
  tvl_db::SharedGroups* shared_;
  void* whole_;
  const WholeOps* ops_;
  std::shared_ptr<const void> owner_;
};

}  // namespace tvl_sync
