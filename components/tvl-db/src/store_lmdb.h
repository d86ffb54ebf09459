#pragma once

// The store's own means of calling LMDB, for the files that make up `Store`:
// its values as views of the bytes it maps, and a transaction aborted unless
// it was committed.

#include <lmdb.h>

#include <string_view>

namespace tvl_db {

inline MDB_val val(std::string_view s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}

inline std::string_view view(const MDB_val& v) {
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

// Aborts a transaction that was neither committed nor aborted.
struct TxnGuard {
  MDB_txn* txn = nullptr;
  ~TxnGuard() {
    if (txn != nullptr) mdb_txn_abort(txn);
  }
  int commit() {
    const int rc = mdb_txn_commit(txn);
    txn = nullptr;
    return rc;
  }
};

}  // namespace tvl_db
