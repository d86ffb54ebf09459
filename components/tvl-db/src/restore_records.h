#pragma once

// The library records of a restore written as it is read: put in key
// order and written, their texts made on a few threads as they go.

#include <span>
#include <string>
#include <vector>

#include "library_snapshot.h"
#include "records.h"
#include "store.h"

namespace tvl_db {

// The key of a record held for the library cache.
std::string record_key(const StagedRecord& record);
// The records in key order, of a key given twice the last, as a staged
// change would leave them. Sorted as small slots and moved once, where
// sorting the records themselves moved each of them many times, and
// compared every pair of keys through their heap copies: a fifth of a
// large library's restore.
void in_key_order(std::vector<LibraryCache::Offered>& records);
// Writes `records` in their order. Their texts are made on other threads
// (making them was half the time of writing a large library), a part at a
// time, the next part's while this one writes the last; each text goes once
// written, where its mark stands for it for the library cache: made all at
// once and held until the cache took them, they were more than the
// document, held beside the records.
Store::Result<void> put_records(Store::Batch& batch, std::span<LibraryCache::Offered> records);

}  // namespace tvl_db
