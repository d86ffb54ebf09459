#pragma once

// The store's keys and values as they are, one of the concerns the
// `Database` handle is made of (tvl_db/database.h): the handle derives from
// it, so these operations are called on the handle. For the records no
// other part reads or writes (the usage statistics, this machine's code
// approvals, what a page keeps under a key of its own); every other record
// is reached through the part that knows its kind. Every operation may be
// called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_db/error.h"

namespace tvl_db {

// A write is visible to every reader at once and becomes durable with
// `flush`. A write of the settings record's key is seen by the next read of
// the settings (tvl_db/settings.h). Errors: Store.
class RawKeys {
 public:
  // The value under `key`; bytes that are not UTF-8 read as U+FFFD.
  DbResult<std::optional<std::string>> get(std::string_view key) const;
  // Stores `value` under `key`, replacing what was there. Not flushed.
  DbResult<void> put(std::string_view key, std::string_view value);
  // Removes `key`; an absent key is no error. Not flushed.
  DbResult<void> remove_key(std::string_view key);
  // Makes every earlier write of the handle durable, then calls the flush
  // subscribers (tvl_db/subscriptions.h).
  DbResult<void> flush();
  // Pairs of key and value under `prefix`, in key order.
  DbResult<std::vector<std::pair<std::string, std::string>>> scan_prefix(
      std::string_view prefix) const;

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  RawKeys() = default;
  ~RawKeys() = default;
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
};

}  // namespace tvl_db
