#pragma once

// The least any read of the store's records must do: LMDB's own cursor
// over the keys under each of `prefixes` in the store at `dir`, on an
// environment of its own opened read-only (timed from its open, as a
// handle's first read meets a map not yet read), each key and value read
// where it lies in the map, one byte of every cache line of it, and nothing
// copied. Opened with no handle of this process on the store: LMDB's locks
// are the process's, and a second environment's close would drop the first
// one's.

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace bench_raw {

// What a raw read took, and the bytes of the keys and values it read.
struct RawRead {
  double ms = 0;
  std::size_t bytes = 0;
};

inline RawRead cursor_read(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  MDB_dbi dbi = 0;
  auto fail = [&](const char* what, int rc) {
    std::fprintf(stderr, "raw cursor read: %s: %s\n", what, mdb_strerror(rc));
    std::abort();
  };
  if (int rc = mdb_env_create(&env); rc != 0) fail("mdb_env_create", rc);
  // As large as the store's map may have grown.
  if (int rc = mdb_env_set_mapsize(env, std::size_t{64} << 30); rc != 0) fail("mdb_env_set_mapsize", rc);
  if (int rc = mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOTLS, 0600); rc != 0) fail("mdb_env_open", rc);
  if (int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn); rc != 0) fail("mdb_txn_begin", rc);
  if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbi); rc != 0) fail("mdb_dbi_open", rc);
  if (int rc = mdb_cursor_open(txn, dbi, &cursor); rc != 0) fail("mdb_cursor_open", rc);
  unsigned char seen = 0;
  std::size_t bytes = 0;
  std::size_t records = 0;
  auto touch = [&](const MDB_val& v) {
    const auto* at = static_cast<const unsigned char*>(v.mv_data);
    for (std::size_t i = 0; i < v.mv_size; i += 64) seen ^= at[i];
    bytes += v.mv_size;
  };
  for (const std::string_view prefix : prefixes) {
    MDB_val key{prefix.size(), const_cast<char*>(prefix.data())};
    MDB_val value{};
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
      if (key.mv_size < prefix.size() || std::memcmp(key.mv_data, prefix.data(), prefix.size()) != 0) break;
      touch(key);
      touch(value);
      ++records;
    }
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  mdb_env_close(env);
  benchmark::DoNotOptimize(seen);
  benchmark::DoNotOptimize(bytes);
  benchmark::DoNotOptimize(records);
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), bytes};
}

inline double cursor_read_ms(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes) {
  return cursor_read(dir, prefixes).ms;
}

}  // namespace bench_raw
