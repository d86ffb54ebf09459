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
// The store's pages `batch` read are given back as the records go, every
// two megabytes or so (`give_back_read_pages`): each page a write changes
// it copies, so the pages of the old library it wrote over were otherwise
// held as well as their copies until the commit.
Store::Result<void> put_records(Store::Batch& batch, std::span<LibraryCache::Offered> records);
// The pages of the store's file `batch` read, taken out of this process's
// memory; a failure is logged, and the write goes on.
void give_back_read_pages(Store::Batch& batch);

}  // namespace tvl_db
