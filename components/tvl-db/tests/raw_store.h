#pragma once

// Writes to a store straight through LMDB, as a program that knows nothing
// of the tables the store keeps beside its records does (an older build,
// say).

#include <gtest/gtest.h>
#include <lmdb.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace tvl_db::testing_support {

// Runs `change` in one write transaction on the store in `dir`.
inline void change_raw(const std::filesystem::path& dir,
                       const std::function<void(MDB_txn*, MDB_dbi)>& change) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_set_mapsize(env, std::size_t{1} << 28), 0);
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), MDB_NOTLS | MDB_NOMETASYNC, 0600), 0);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), 0);
  change(txn, dbi);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

inline void put_raw(MDB_txn* txn, MDB_dbi dbi, const std::string& key, const std::string& value) {
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  MDB_val v{value.size(), const_cast<char*>(value.data())};
  ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
}

}  // namespace tvl_db::testing_support
