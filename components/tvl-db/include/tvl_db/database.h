#pragma once

// The local database: one embedded ordered key-value store in a directory,
// holding every piece of the application's local data under string keys (a
// prefix and an id, or a fixed key) with compact JSON values.
//
// One `Database` per process, shared by every thread: every operation may
// be called from any thread at the same time. Plain writes (`put`,
// `remove_key`) are visible at once and become durable with `flush`, which
// then calls the on-flush hook. A missing record is not an error: getters
// answer none.

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"

namespace tvl_db {

class Store;

template <typename T>
using DbResult = std::expected<T, DbError>;

// One write of an atomic batch: a value to store, or none to remove the key.
struct KeyWrite {
  std::string key;
  std::optional<std::string> value;
};

struct OpenOptions {
  // Size of the store's address-space map to begin with; it doubles
  // whenever it fills.
  std::size_t initial_map_size = std::size_t{1} << 30;
};

class Database {
 public:
  // Opens (creating when missing) the store in the directory `path`, which
  // must exist. Fails with Store and builds nothing.
  static DbResult<std::unique_ptr<Database>> open(const std::string& path,
                                                  const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- raw keys and values ------------------------------------------------
  // The value under `key`; bytes that are not UTF-8 read as U+FFFD.
  DbResult<std::optional<std::string>> get(std::string_view key) const;
  // Stores `value` under `key`, replacing what was there. Not flushed.
  DbResult<void> put(std::string_view key, std::string_view value);
  // Removes `key`; an absent key is no error. Not flushed.
  DbResult<void> remove_key(std::string_view key);
  // Applies every write together or none of them. Not flushed.
  DbResult<void> apply(const std::vector<KeyWrite>& writes);
  // Makes every earlier write durable, then calls the on-flush hook.
  DbResult<void> flush();
  // The keys that begin with `prefix`, in ascending byte order, at most
  // `limit` of them but at least one when any matches (limit 0 included).
  DbResult<std::vector<std::string>> get_with_prefix(std::string_view prefix,
                                                      std::size_t limit) const;
  // Pairs of key and value under `prefix`, in key order.
  DbResult<std::vector<std::pair<std::string, std::string>>> scan_prefix(
      std::string_view prefix) const;

  // --- current account -----------------------------------------------------
  // "local" until `set_user_id`.
  std::string get_user_id() const;
  void set_user_id(std::string_view id);

 private:
  explicit Database(std::unique_ptr<Store> store);

  std::unique_ptr<Store> store_;
  mutable std::shared_mutex user_id_mutex_;
  std::string user_id_ = "local";
};

}  // namespace tvl_db
